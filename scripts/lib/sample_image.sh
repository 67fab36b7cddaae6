# A small installation image to try the program on, and a way to boot a stick in a virtual
# machine. Sourced by the demo, the end-to-end tests and the benchmark.
#
#   zorvane_test_bootmgr OUT              a boot manager of 16-bit code: prints its marker through
#                                         the BIOS and to the first serial port, then halts
#   zorvane_test_efi_manager OUT [unsigned]
#                                         an EFI boot manager (a GRUB x86_64-efi image) that prints
#                                         the marker and powers off; signed with OVMF's test key,
#                                         which the Secure Boot firmware below trusts, as Windows'
#                                         own file is signed with a key every PC trusts
#   zorvane_sample_tree DIR               a handful of files an installation image holds
#   zorvane_udf_image DIR ISO             the UDF image of a folder
#   zorvane_boot_in_qemu IMAGE LOG SECS [FIRMWARE] [SECTOR]
#                                         boots a disk image (never changing it) until the marker
#                                         shows on the serial port; 0 when it did. FIRMWARE: bios
#                                         (SeaBIOS, the default), uefi (OVMF), secureboot (OVMF with
#                                         the test keys enrolled and Secure Boot enforced). SECTOR:
#                                         the disk's logical sector, 512 (the default, an IDE or
#                                         SATA disk) or 4096 (a USB stick of 4096-byte sectors)

ZORVANE_BOOT_MARKER="ZORVANE TEST BOOTMGR: the stick boots"
ZORVANE_OVMF_DIR=/usr/share/OVMF
ZORVANE_SB_KEY=/usr/share/ovmf/PkKek-1-snakeoil.key
ZORVANE_SB_CERT=/usr/share/ovmf/PkKek-1-snakeoil.pem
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

zorvane_test_efi_manager() {
  local out=$1 how=${2:-signed} work rc=0
  work=$(mktemp -d)
  printf 'echo "%s (UEFI)"\nhalt\n' "$ZORVANE_BOOT_MARKER" >"$work/manager.cfg"
  grub-mkimage -O x86_64-efi -p / -c "$work/manager.cfg" -o "$work/manager.efi" echo halt || rc=1
  if [ $rc -eq 0 ] && [ "$how" = unsigned ]; then
    cp "$work/manager.efi" "$out" || rc=1
  elif [ $rc -eq 0 ]; then
    # The test key is kept encrypted (pass phrase "snakeoil"); sbsign reads only a plain one.
    openssl pkey -in "$ZORVANE_SB_KEY" -passin pass:snakeoil -out "$work/key.pem" 2>/dev/null &&
      sbsign --key "$work/key.pem" --cert "$ZORVANE_SB_CERT" --output "$out" "$work/manager.efi" >/dev/null 2>&1 ||
      rc=1
  fi
  rm -rf "$work"
  return $rc
}

zorvane_sample_tree() {
  local dir=$1
  mkdir -p "$dir/boot" "$dir/efi/boot" "$dir/sources" "$dir/support/logging"
  zorvane_test_bootmgr "$dir/bootmgr" || return 1
  head -c 65536 /dev/urandom >"$dir/boot/bcd"
  zorvane_test_efi_manager "$dir/efi/boot/bootx64.efi" || return 1
  head -c 1048576 /dev/urandom >"$dir/sources/boot.wim"
  head -c 3145728 /dev/urandom >"$dir/sources/install.wim"
  head -c 70000 /dev/urandom >"$dir/setup.exe"
  printf '[AutoRun.Amd64]\nopen=setup.exe\nicon=setup.exe,0\n' >"$dir/autorun.inf"
  printf 'language pack list\n' >"$dir/sources/lang pack.txt"
  : >"$dir/support/logging/empty.log"
}

zorvane_udf_image() {
  # -allow-limited-size: an installation image may hold a file of 4 GiB or more (install.wim)
  genisoimage -quiet -udf -allow-limited-size -J -R -input-charset utf-8 -V ZORVANE_SAMPLE -o "$2" "$1"
}

zorvane_boot_in_qemu() {
  local image=$1 log=$2 seconds=${3:-60} firmware=${4:-bios} sector=${5:-512} pid waited=0 vars="" rc=1
  local -a machine disk
  case "$sector" in
    512) disk=(-drive "file=$image,format=raw,snapshot=on") ;;
    # A USB mass-storage device (bulk-only transport) whose SCSI disk has 4096-byte logical sectors.
    # OVMF starts it; QEMU's usb-storage device with the same block size it does not (it finds no
    # file system on it). SeaBIOS starts no USB, SCSI or virtio disk of 4096-byte sectors.
    4096) disk=(-device qemu-xhci -device usb-bot,id=stick
                -drive "if=none,id=stickdisk,file=$image,format=raw,snapshot=on"
                -device "scsi-hd,bus=stick.0,drive=stickdisk,logical_block_size=4096,physical_block_size=4096") ;;
    *) echo "zorvane_boot_in_qemu: unknown sector size $sector (512 or 4096)" >&2; return 2 ;;
  esac
  case "$firmware" in
    bios) machine=(-m 256) ;;
    uefi | secureboot)
      local code=OVMF_CODE_4M.fd store=OVMF_VARS_4M.fd
      machine=(-machine q35 -m 512)
      if [ "$firmware" = secureboot ]; then
        code=OVMF_CODE_4M.snakeoil.fd store=OVMF_VARS_4M.snakeoil.fd
        machine=(-machine q35,smm=on -m 512 -global driver=cfi.pflash01,property=secure,value=on)
      fi
      # The variable store is written by the firmware: a copy of it, every boot a fresh one.
      vars=$(mktemp) || return 1
      cp "$ZORVANE_OVMF_DIR/$store" "$vars" || { rm -f "$vars"; return 1; }
      machine+=(-drive "if=pflash,format=raw,unit=0,readonly=on,file=$ZORVANE_OVMF_DIR/$code"
                -drive "if=pflash,format=raw,unit=1,file=$vars")
      ;;
    *) echo "zorvane_boot_in_qemu: unknown firmware $firmware (bios, uefi or secureboot)" >&2; return 2 ;;
  esac
  : >"$log"
  qemu-system-x86_64 "${machine[@]}" -nodefaults -vga std -display none -no-reboot \
    -serial "file:$log" "${disk[@]}" 2>/dev/null &
  pid=$!
  while ((waited < seconds * 10)); do
    if grep -q "$ZORVANE_BOOT_MARKER" "$log" 2>/dev/null; then
      rc=0
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    # OVMF has tried every boot option (a refused one included) and waits for a key.
    grep -q "No bootable option or device was found" "$log" 2>/dev/null && break
    sleep 0.1
    waited=$((waited + 1))
  done
  # The marker may have come with the guest's own end.
  [ $rc -eq 0 ] || ! grep -q "$ZORVANE_BOOT_MARKER" "$log" 2>/dev/null || rc=0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -z "$vars" ] || rm -f "$vars"
  return $rc
}
