# A small installation image to try the program on, and a way to boot a stick in a virtual
# machine. Sourced by the demo, the end-to-end tests and the benchmark.
#
#   zorvane_test_bootmgr OUT              a boot manager of 16-bit code: prints its marker through
#                                         the BIOS and to the first serial port, then halts
#   zorvane_sample_tree DIR               a handful of files an installation image holds
#   zorvane_udf_image DIR ISO             the UDF image of a folder
#   zorvane_boot_in_qemu IMAGE LOG SECS   boots a disk image (never changing it) until the marker
#                                         shows on the serial port; 0 when it did

ZORVANE_BOOT_MARKER="ZORVANE TEST BOOTMGR: the stick boots"
_zorvane_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

zorvane_test_bootmgr() {
  local out=$1 work
  work=$(mktemp -d)
  # Loaded at 2000:0000 by the boot loader, as the Windows boot manager is.
  as --32 -o "$work/bootmgr.o" "$_zorvane_lib_dir/test_bootmgr.s" &&
    ld -m elf_i386 -Ttext 0 -e _start --oformat binary -o "$out" "$work/bootmgr.o"
  local rc=$?
  rm -rf "$work"
  return $rc
}

zorvane_sample_tree() {
  local dir=$1
  mkdir -p "$dir/boot" "$dir/efi/boot" "$dir/sources" "$dir/support/logging"
  zorvane_test_bootmgr "$dir/bootmgr" || return 1
  head -c 65536 /dev/urandom >"$dir/boot/bcd"
  head -c 1048576 /dev/urandom >"$dir/efi/boot/bootx64.efi"
  head -c 3145728 /dev/urandom >"$dir/sources/install.wim"
  head -c 70000 /dev/urandom >"$dir/setup.exe"
  printf '[AutoRun.Amd64]\nopen=setup.exe\nicon=setup.exe,0\n' >"$dir/autorun.inf"
  printf 'language pack list\n' >"$dir/sources/lang pack.txt"
  : >"$dir/support/logging/empty.log"
}

zorvane_udf_image() {
  genisoimage -quiet -udf -J -R -input-charset utf-8 -V ZORVANE_SAMPLE -o "$2" "$1"
}

zorvane_boot_in_qemu() {
  local image=$1 log=$2 seconds=${3:-60} pid waited=0
  : >"$log"
  qemu-system-x86_64 -m 256 -nodefaults -vga std -display none -no-reboot \
    -serial "file:$log" -drive "file=$image,format=raw,snapshot=on" 2>/dev/null &
  pid=$!
  while ((waited < seconds * 10)); do
    if grep -q "$ZORVANE_BOOT_MARKER" "$log" 2>/dev/null; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}
