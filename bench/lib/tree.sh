# Sourced by the benchmarks. A source tree shaped like an installation image, of random data: one
# large sources/install.wim, and FOLDERS folders spread over GROUPS top folders, each with FILES
# small files from 4 KiB to BLOCKS x 4 KiB (the spread of an image's small files).
#   zorvane_bench_tree DIR WIM_MIB FOLDERS GROUPS FILES BLOCKS
zorvane_bench_tree() {
  local src=$1 wim_mib=$2 folders=$3 groups=$4 files=$5 blocks=$6 n=0 folder file d
  mkdir -p "$src/sources"
  head -c $((wim_mib * 1024 * 1024)) /dev/urandom >"$src/sources/install.wim"
  for folder in $(seq 1 "$folders"); do
    d=$src/folder$((folder % groups))/sub$folder
    mkdir -p "$d"
    for file in $(seq 1 "$files"); do
      n=$((n + 1))
      head -c $(( (n * 7919 % blocks + 1) * 4096 )) /dev/urandom >"$d/file$file.bin"
    done
  done
}

# zorvane_bench_image WORK WIM_MIB [keep]: WORK/image.iso, the UDF image of such a tree (40 folders
# of 12 files up to 1 MiB) with a stand-in \bootmgr and \efi\boot\bootx64.efi, so that Create
# makes both boot paths and fills the boot partition as for a real image; the tree itself is made
# in WORK/src and removed, unless keep is given. Needs scripts/lib/sample_image.sh sourced.
zorvane_bench_image() {
  local work=$1 src=$1/src
  mkdir -p "$src/boot" "$src/efi/boot"
  zorvane_test_bootmgr "$src/bootmgr"
  zorvane_test_efi_manager "$src/efi/boot/bootx64.efi"
  zorvane_bench_tree "$src" "$2" 40 8 12 256
  zorvane_udf_image "$src" "$work/image.iso"
  [ "${3:-}" = keep ] || rm -rf "$src"
}
