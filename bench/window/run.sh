#!/usr/bin/env bash
# Create's copy of a generated UDF image of about 3 GiB onto a 6 GiB virtual stick, with the main
# window on an X display (Xvfb) pinged every 10 ms as a window manager pings it (_NET_WM_PING),
# against the same copy made by the binding with no progress receiver and no window. Interleaved
# runs; prints each run, the longest a ping waited for its answer during the copy (goal <= 250 ms)
# and the median throughput of both copies, and the median of each run's ratio (goal: within 3 %).
#   bash bench/window/run.sh [build dir] [runs] [image]
# (as root; starts Xvfb itself without a display; an image given is used instead of a generated one)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${DISPLAY:-}" ] && [ -z "${ZORVANE_IN_XVFB:-}" ]; then
  exec env ZORVANE_IN_XVFB=1 bash "$(dirname "$0")/../../scripts/lib/in_xvfb.sh" "-screen 0 1024x768x24" bash "$0" "$@"
fi
build=$(realpath "${1:-build}")
runs=${2:-3}
zwindow="$build/bench/window/zwindow"
[ -x "$zwindow" ] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }

work=$(mktemp -d /var/tmp/zorvane-window-bench.XXXXXX)
loop=""
source scripts/lib/stick.sh
cleanup() {
  set +e
  zorvane_release_stick "$loop"
  rm -rf --one-file-system "$work"
  case "${stick:-}" in /dev/shm/*) rm -f "$stick" ;; esac
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "${3:-}" ]; then
  ln -s "$(realpath -e "$3")" "$work/image.iso"
else
  echo "generating the image ..."
  src=$work/src
  mkdir -p "$src/boot"
  source scripts/lib/sample_image.sh
  source bench/lib/tree.sh
  zorvane_test_bootmgr "$src/bootmgr"
  zorvane_bench_tree "$src" 2830 40 8 12 256
  zorvane_udf_image "$src" "$work/image.iso"
  rm -rf "$src"
fi
image_bytes=$(stat -L -c %s "$work/image.iso")
echo "image: $((image_bytes / 1048576)) MiB"

# The stick: 6 GiB (ntfs-3g writes big requests only on volumes of 4 GiB and more), one partition
# from 1 MiB, behind a loop device; drive E: on the USB bus. Its image lies in memory (/dev/shm)
# when there is room: the disk of a shared machine would make the copy's speed mostly noise, and
# the cost of the receiver shows best against the fastest copy. Otherwise it lies on disk, with
# direct I/O (no host page cache between it and the disk, as with a real stick).
if [ "$(df --output=avail -B1G /dev/shm 2>/dev/null | tail -1)" -ge 8 ] 2>/dev/null; then
  stick=$(mktemp /dev/shm/zorvane-window-stick.XXXXXX)
  direct=off
else
  stick=$work/stick.img
  direct=on
fi
truncate -s 6G "$stick"
printf 'label: dos\nstart=2048, type=7, bootable\n' | sfdisk -q "$stick"
loop=$(losetup -f --show -P --direct-io=$direct "$stick")
echo "stick: $stick on $loop"
part="${loop}p1"
for _ in $(seq 1 50); do [ -b "$part" ] && break; partx -a "$loop" 2>/dev/null || true; sleep 0.1; done
zorvane_usb_stick_tables "$work/dos" "$work/sys" "$loop" "$work/mnt"
export ZORVANE_DOSDEVICES="$work/dos" ZORVANE_SYSFS="$work/sys" QT_QPA_PLATFORM=xcb

# Every run starts on a fresh, empty NTFS volume.
fresh_stick() {
  for point in $(findmnt -rn -o TARGET -S "$part" | sort -r); do umount "$point"; done
  mkntfs -Q -F -q -L STICK "$part" >/dev/null 2>&1
  sync
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mbs() { awk -v b="$image_bytes" -v s="$1" 'BEGIN {printf "%.0f", b / 1e6 / s}'; }

window_mbs=() plain_mbs=() ratios=() longest=() worst=0 unanswered_total=0
printf '%4s %14s %14s %7s %12s %8s %11s\n' run "window MB/s" "plain MB/s" ratio "longest ping" pings "open at end"
for i in $(seq 1 "$runs"); do
  # Alternate which copy goes first, so neither always meets a warm or a cold device.
  if ((i % 2)); then order="window plain"; else order="plain window"; fi
  for side in $order; do
    fresh_stick
    if [ "$side" = window ]; then
      read -r ws wl wp wu < <("$zwindow" "$work/image.iso" window 2>"$work/err") || { cat "$work/err" >&2; exit 1; }
    else
      read -r ps < <("$zwindow" "$work/image.iso" plain 2>"$work/err") || { cat "$work/err" >&2; exit 1; }
    fi
  done
  window_mbs+=("$(mbs "$ws")") plain_mbs+=("$(mbs "$ps")") longest+=("$wl")
  ratios+=("$(awk -v w="$ws" -v p="$ps" 'BEGIN {printf "%.3f", p / w}')")
  worst=$(awk -v a="$worst" -v b="$wl" 'BEGIN {print (b > a) ? b : a}')
  unanswered_total=$((unanswered_total + wu))
  printf '%4d %14s %14s %7s %10s ms %8d %11d\n' "$i" "${window_mbs[-1]}" "${plain_mbs[-1]}" "${ratios[-1]}" "$wl" "$wp" "$wu"
done
wm=$(printf '%s\n' "${window_mbs[@]}" | median)
pm=$(printf '%s\n' "${plain_mbs[@]}" | median)
printf 'image %d MiB, stick 6 GiB, %d runs each:\n' "$((image_bytes / 1048576))" "$runs"
printf '  longest unanswered ping during the copy: %s ms over all runs, median %s ms (goal <= 250 ms)\n' \
  "$worst" "$(printf '%s\n' "${longest[@]}" | median)"
printf '  pings still waiting for their answer when a copy ended: %d\n' "$unanswered_total"
printf '  copy with the progress receiver %s MB/s, without %s MB/s (medians)\n' "$wm" "$pm"
printf '  throughput with / without, median of the runs'"'"' ratios: %s (goal >= 0.97)\n' \
  "$(printf '%s\n' "${ratios[@]}" | median)"
