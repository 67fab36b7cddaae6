#!/usr/bin/env bash
# zextract onto a drive letter against zextract onto the same folder given as a Linux path: what
# resolving "E:\..." through the drive table costs on every file call. One generated UDF image
# (one 400 MiB file and about 840 small ones in 60 folders) is extracted onto an ext4 volume on a
# loop device (image and volume in tmpfs, so no disk speed enters), interleaved runs; prints each
# run's times, the median ratios letter / path of the wall times (goal: 1.0 within noise) and of
# the processor times (user + system, which other load on the machine disturbs less), and how often
# each run read the mount table from the kernel.
#   bash bench/extract/letter.sh [build dir] [runs]      (as root: it mounts and attaches a loop device)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
runs=${2:-11}
zextract=$(realpath "$dir/bench/zextract")
[ -x "$zextract" ] || { echo "build zextract first: cmake --build $dir --target zextract" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (time)" >&2; exit 1; }

work=$(mktemp -d /tmp/zorvane-letter-bench.XXXXXX)
mount -t tmpfs -o size=3g zorvane-letter-bench "$work"
loop=
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  umount "$work" && rmdir "$work"
}
trap cleanup EXIT

echo "generating the source tree and its image in $work ..."
src=$work/src
source bench/lib/tree.sh
zorvane_bench_tree "$src" 400 60 12 14 64  # small files of 4 KiB to 256 KiB
genisoimage -quiet -udf -J -R -input-charset utf-8 -o "$work/image.iso" "$src"
rm -rf "$src"

truncate -s 1200M "$work/volume.img"
mkfs.ext4 -q "$work/volume.img"
loop=$(losetup --find --show "$work/volume.img")
mkdir -p "$work/mnt" "$work/links"
mount "$loop" "$work/mnt"
# The drive table: E: is the loop volume, mounted where the Linux path points.
ln -s "$loop" "$work/links/e::"
ln -s "$work/mnt" "$work/links/e:"
export ZORVANE_DOSDEVICES=$work/links

# Runs one extraction into an empty out folder; prints "wall_seconds cpu_seconds mount_table_reads".
timed() {
  rm -rf "$work/mnt/out" && mkdir -p "$work/mnt/out"
  local t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S' -o "$work/usage" "$zextract" "$work/image.iso" "$1" 2>"$work/stderr" >/dev/null
  local t1=$EPOCHREALTIME
  local reads
  reads=$(sed -n 's/^mount table reads: //p' "$work/stderr")
  awk -v a="$t0" -v b="$t1" -v r="$reads" '{printf "%.6f %.2f %d\n", b - a, $1 + $2, r}' "$work/usage"
}
run_letter() { timed 'E:\out'; }
run_path() { timed "$work/mnt/out"; }

ratios=() cpu_ratios=() letter_t=() path_t=()
printf '%4s %10s %10s %7s %9s %13s %11s\n' run letter path ratio cpu-ratio letter-reads path-reads
for i in $(seq 1 "$runs"); do
  if ((i % 2)); then read -r a ac ar < <(run_letter); read -r b bc br < <(run_path)
  else read -r b bc br < <(run_path); read -r a ac ar < <(run_letter); fi
  r=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.6f", a / b}')
  c=$(awk -v a="$ac" -v b="$bc" 'BEGIN {printf "%.6f", (b > 0) ? a / b : 1}')
  ratios+=("$r") cpu_ratios+=("$c") letter_t+=("$a") path_t+=("$b")
  printf '%4d %9.3fs %9.3fs %7.3f %9.3f %13d %11d\n' "$i" "$a" "$b" "$r" "$c" "$ar" "$br"
done
files=$(find "$work/mnt/out" -type f | wc -l)
rm -rf "$work/mnt/out"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
printf 'files per run: %d\n' "$files"
printf 'median time: onto E:\\ %.3fs, onto the Linux path %.3fs\n' "$(median "${letter_t[@]}")" "$(median "${path_t[@]}")"
printf 'median ratio letter / path: %.3f (goal: 1.0 within noise); of processor times: %.3f\n' \
  "$(median "${ratios[@]}")" "$(median "${cpu_ratios[@]}")"
