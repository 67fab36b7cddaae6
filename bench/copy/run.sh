#!/usr/bin/env bash
# Create's copy against the device's own speed: zcopy (every file of a generated UDF image of
# about 2 GiB onto E:, an NTFS volume the layer mounts through ntfs-3g, then E:'s flush) against
# dd writing the image's bytes with 1 MiB direct writes onto the same volume's device, on a 6 GiB
# virtual stick (a loop device with direct I/O over a file of the host's disk). Interleaved runs;
# prints each run's times and MB/s, and the median ratio of the copy's throughput to dd's
# (goal: at least 0.8).
#   bash bench/copy/run.sh [build dir] [runs]      (as root)
# Environment: ZORVANE_BENCH_STICK_MIB, the stick's size (default 6144); ZORVANE_BENCH_IMAGE_MIB,
# the size of the image's large file (default 1800); ZORVANE_BENCH_VS, another build tree (an older
# head) whose zcopy runs in the same rounds, for the ratio of the two copies' times.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
runs=${2:-5}
stick_mib=${ZORVANE_BENCH_STICK_MIB:-6144}
image_mib=${ZORVANE_BENCH_IMAGE_MIB:-1800}
zcopy="$build/bench/zcopy"
[ -x "$zcopy" ] || { echo "build first: cmake --build $build --target zcopy" >&2; exit 2; }
vs=""
if [ -n "${ZORVANE_BENCH_VS:-}" ]; then
  vs=$(realpath "$ZORVANE_BENCH_VS")/bench/zcopy
  [ -x "$vs" ] || { echo "no zcopy in $ZORVANE_BENCH_VS" >&2; exit 2; }
fi

work=$(mktemp -d /var/tmp/zorvane-copy-bench.XXXXXX)
loop=""
source scripts/lib/stick.sh
cleanup() {
  set +e
  zorvane_release_stick "$loop"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "generating the image ..."
source scripts/lib/sample_image.sh
source bench/lib/tree.sh
zorvane_bench_image "$work" "$image_mib"
image_bytes=$(stat -c %s "$work/image.iso")
echo "image: $((image_bytes / 1048576)) MiB"

# The stick, drive E: on the USB bus.
loop=$(zorvane_attach_stick "$work/stick.img" "$stick_mib")
part="${loop}p1"
zorvane_usb_stick_tables "$work/dos" "$work/sys" "$loop" "$work/mnt"
export ZORVANE_DOSDEVICES="$work/dos" ZORVANE_SYSFS="$work/sys"

unmount_stick() { for point in $(findmnt -rn -o TARGET -S "$part" | sort -r); do umount "$point"; done; }
# Prints "seconds copy_seconds flush_seconds": a fresh volume, then the copy and its flush.
run_copy() {
  local program=${1:-$zcopy}
  unmount_stick
  mkntfs -Q -F -q -L ZORVANE "$part" >/dev/null 2>&1
  sync
  local t0=$EPOCHREALTIME times
  times=$("$program" "$work/image.iso") || exit 1
  awk -v a="$t0" -v b="$EPOCHREALTIME" -v t="$times" 'BEGIN {printf "%.3f %s\n", b - a, t}'
  unmount_stick
}
# Prints the seconds dd takes to put the image's bytes on the volume's device region.
run_dd() {
  unmount_stick
  sync
  local t0=$EPOCHREALTIME
  dd if="$work/image.iso" of="$part" bs=1M oflag=direct status=none
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f\n", b - a}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mbps() { awk -v b="$image_bytes" -v s="$1" 'BEGIN {printf "%.0f", b / 1e6 / s}'; }

cat "$work/image.iso" >/dev/null  # both read the image from memory
copies=() dds=() ratios=() others=()
printf '%4s %10s %8s %10s %8s %8s %11s%s\n' run copy MB/s dd MB/s ratio "of it flush" "${vs:+     other}"
for i in $(seq 1 "$runs"); do
  # Alternate which side goes first, so neither always meets a warm or a cold device.
  if ((i % 2)); then read -r c cc cf < <(run_copy); read -r d < <(run_dd)
  else read -r d < <(run_dd); read -r c cc cf < <(run_copy); fi
  o=""
  if [ -n "$vs" ]; then read -r o oc of < <(run_copy "$vs"); others+=("$o"); fi
  r=$(awk -v c="$c" -v d="$d" 'BEGIN {printf "%.3f", d / c}')
  copies+=("$c") dds+=("$d") ratios+=("$r")
  printf '%4d %9.2fs %8s %9.2fs %8s %8s %10.2fs%s\n' "$i" "$c" "$(mbps "$c")" "$d" "$(mbps "$d")" "$r" "$cf" "${o:+ $(printf '%9.2fs' "$o")}"
done
c=$(printf '%s\n' "${copies[@]}" | median) d=$(printf '%s\n' "${dds[@]}" | median)
printf 'image %d MiB onto a %d MiB stick, %d runs each, medians: copy %.2f s (%s MB/s), dd %.2f s (%s MB/s)\n' \
  "$((image_bytes / 1048576))" "$stick_mib" "$runs" "$c" "$(mbps "$c")" "$d" "$(mbps "$d")"
printf 'median ratio copy/dd throughput %s (goal >= 0.8)\n' "$(printf '%s\n' "${ratios[@]}" | median)"
if [ -n "$vs" ]; then
  o=$(printf '%s\n' "${others[@]}" | median)
  printf 'the other build'"'"'s copy: median %.2f s (%s MB/s); this copy takes %s of its time\n' "$o" "$(mbps "$o")" \
    "$(awk -v c="$c" -v o="$o" 'BEGIN {printf "%.2f", c / o}')"
fi
