#!/usr/bin/env bash
# zextract against `7z x` on one generated UDF image of about 2 GiB (one large file and about 800
# small ones in about 60 folders), both into tmpfs, in interleaved runs. Prints each run's times,
# the median ratio zextract / 7z of the wall times (goal: at most 1.0) and of the processor times
# (user + system, which other load on the machine disturbs less), and the peak memory of both.
#   bash bench/extract/run.sh [build dir] [runs]      (as root: it mounts a tmpfs)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
runs=${2:-11}
zextract=$(realpath "$dir/bench/zextract")
[ -x "$zextract" ] || { echo "build zextract first: cmake --build $dir --target zextract" >&2; exit 1; }
command -v 7z >/dev/null || { echo "7z is missing (p7zip-full)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (time)" >&2; exit 1; }

# Image and targets in memory, so the disk's speed is no part of either figure.
work=$(mktemp -d /tmp/zorvane-extract-bench.XXXXXX)
mount -t tmpfs -o size=7g zorvane-extract-bench "$work"
trap 'umount "$work"; rmdir "$work"' EXIT

echo "generating the source tree and its image in $work ..."
src=$work/src
source bench/lib/tree.sh
zorvane_bench_tree "$src" 1600 60 12 14 256  # small files of 4 KiB to 1 MiB
genisoimage -quiet -udf -J -R -input-charset utf-8 -o "$work/image.iso" "$src"
rm -rf "$src"
files=$(7z l -tudf "$work/image.iso" | tail -1)
echo "image: $(du -h "$work/image.iso" | cut -f1), $files"

out=$work/out
# Runs one extraction into an empty $out; prints "wall_seconds cpu_seconds peak_kib".
timed() {
  rm -rf "$out" && mkdir -p "$out"
  local t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/usage" "$@" >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" '{printf "%.6f %.2f %d\n", b - a, $1 + $2, $3}' "$work/usage"
}
run_ours() { timed "$zextract" "$work/image.iso" "$out"; }
run_7z() { timed 7z x -tudf -y -bd -o"$out" "$work/image.iso"; }

# Both must produce the same tree before their times mean anything.
"$zextract" "$work/image.iso" "$work/ours"
7z x -tudf -y -bd -o"$work/theirs" "$work/image.iso" >/dev/null
diff -r "$work/ours" "$work/theirs" >/dev/null || { echo "zextract and 7z x disagree" >&2; exit 1; }
rm -rf "$work/ours" "$work/theirs"

ratios=() cpu_ratios=() ours_t=() theirs_t=() ours_m=0 theirs_m=0
printf '%4s %10s %10s %7s %9s\n' run zextract 7z ratio cpu-ratio
for i in $(seq 1 "$runs"); do
  # Alternate who goes first, so neither always runs on a warmer machine.
  if ((i % 2)); then read -r a ac am < <(run_ours); read -r b bc bm < <(run_7z)
  else read -r b bc bm < <(run_7z); read -r a ac am < <(run_ours); fi
  r=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.6f", a / b}')
  c=$(awk -v a="$ac" -v b="$bc" 'BEGIN {printf "%.6f", (b > 0) ? a / b : 1}')
  ratios+=("$r") cpu_ratios+=("$c") ours_t+=("$a") theirs_t+=("$b")
  ((am > ours_m)) && ours_m=$am
  ((bm > theirs_m)) && theirs_m=$bm
  printf '%4d %9.3fs %9.3fs %7.3f %9.3f\n' "$i" "$a" "$b" "$r" "$c"
done
rm -rf "$out"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
printf 'median time: zextract %.3fs, 7z x %.3fs\n' "$(median "${ours_t[@]}")" "$(median "${theirs_t[@]}")"
printf 'median ratio zextract / 7z x: %.3f (goal <= 1.0); of processor times: %.3f\n' \
  "$(median "${ratios[@]}")" "$(median "${cpu_ratios[@]}")"
printf 'peak memory: zextract %d KiB, 7z x %d KiB\n' "$ours_m" "$theirs_m"
