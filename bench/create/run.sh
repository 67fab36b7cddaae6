#!/usr/bin/env bash
# The whole Create (full NTFS format, copy of the image, boot record, flushed to the device) of a
# generated UDF image of about 2 GiB onto a 6 GiB virtual stick, against the same work done by the
# standard tools in sequence: dd zeroing the partition with direct writes, mkntfs -Q, 7z x into an
# ntfs-3g mount with big_writes, the boot tool, sync. Interleaved runs; prints each run, the median
# ratio program / tools (goal: at most 1.05), the copy's throughput and the program's peak memory.
# Each Create is also set against the device floor: the bytes it wrote to the stick (the disk's
# sysfs write counter) at the stick's measured speed (dd with direct writes onto it).
#   bash bench/create/run.sh [build dir] [runs]      (as root)
# Environment: ZORVANE_BENCH_STICK_MIB, the stick's size (default 6144; 4096 is a "4 GB" stick,
# whose volume is under the 4 GiB where ntfs-3g stops taking big writes); ZORVANE_BENCH_STICK_MBPS,
# the stick's write speed in MB/s, set through the cgroup v1 blkio throttle (default: the host
# disk's); ZORVANE_BENCH_IMAGE_MIB, the size of the image's large file (default 1800).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
runs=${2:-3}
stick_mib=${ZORVANE_BENCH_STICK_MIB:-6144}
stick_mbps=${ZORVANE_BENCH_STICK_MBPS:-}
image_mib=${ZORVANE_BENCH_IMAGE_MIB:-1800}
source scripts/lib/stick.sh
if [ -n "$stick_mbps" ] && [ ! -w "$zorvane_write_throttle" ]; then
  echo "no cgroup v1 write throttle on this machine: cannot slow the stick down" >&2
  exit 2
fi
zcreate="$build/bench/create/zcreate"
bootsect="$build/bin/boot/bootsect"
[ -x "$zcreate" ] && [ -x "$bootsect" ] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (time)" >&2; exit 2; }

work=$(mktemp -d /var/tmp/zorvane-create-bench.XXXXXX)
loop="" rule=""
trap 'zorvane_end_bench_stick "$work" "$loop" "$rule"' EXIT

echo "generating the image ..."
source scripts/lib/sample_image.sh
source bench/lib/tree.sh
zorvane_bench_image "$work" "$image_mib"
image_bytes=$(stat -c %s "$work/image.iso")
echo "image: $((image_bytes / 1048576)) MiB"

# The stick, drive E: on the USB bus.
loop=$(zorvane_attach_stick "$work/stick.img" "$stick_mib")
part="${loop}p1"
[ -z "$stick_mbps" ] || rule=$(zorvane_throttle_stick "$loop" "$stick_mbps")
# The stick's own speed: 256 MiB written with direct writes, in bytes per second.
sectors_written() { awk '{print $7}' "/sys/block/$(basename "$loop")/stat"; }
t0=$EPOCHREALTIME
dd if=/dev/zero of="$part" bs=1M count=256 oflag=direct status=none
device_bps=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.0f", 256 * 1048576 / (b - a)}')
mkntfs -Q -F -q -L STICK "$part" >/dev/null 2>&1
zorvane_usb_stick_tables "$work/dos" "$work/sys" "$loop" "$work/mnt"
export ZORVANE_DOSDEVICES="$work/dos" ZORVANE_SYSFS="$work/sys" QT_QPA_PLATFORM=offscreen
part_mib=$(( $(blockdev --getsize64 "$part") / 1048576 ))

unmount_stick() { for point in $(findmnt -rn -o TARGET -S "$part" | sort -r); do umount "$point"; done; }
# Prints "create_seconds copy_seconds peak_kib process_seconds".
run_program() {
  local t0=$EPOCHREALTIME times s0
  s0=$(sectors_written)
  times=$(/usr/bin/time -f '%M' -o "$work/usage" "$zcreate" "$work/image.iso" 2>"$work/zcreate.err") ||
    { cat "$work/zcreate.err" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v t="$times" -v w="$(( ($(sectors_written) - s0) * 512 ))" -v s="$device_bps" \
    '{split(t, x, " "); printf "%.3f %.3f %d %.3f %.3f\n", x[1], x[2], $1, b - a, w / s}' "$work/usage"
}
run_tools() {
  local t0=$EPOCHREALTIME c0 c1
  # The partition as it stands: Create lays the stick out with a boot partition at its end.
  dd if=/dev/zero of="$part" bs=1M count="$(( $(blockdev --getsize64 "$part") / 1048576 ))" oflag=direct status=none
  mkntfs -Q -F -q -L ZORVANE "$part" >/dev/null 2>&1
  ntfs-3g -o big_writes "$part" "$work/mnt"
  c0=$EPOCHREALTIME
  7z x -tudf -y -bd -o"$work/mnt" "$work/image.iso" >/dev/null
  c1=$EPOCHREALTIME
  "$bootsect" /nt60 E: >/dev/null
  sync
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v c0="$c0" -v c1="$c1" 'BEGIN {printf "%.3f %.3f\n", b - a, c1 - c0}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

prog_t=() proc_t=() tools_t=() ratios=() copy_p=() copy_t=() copy_s=() floors=() floor_r=() peak=0
printf '%4s %10s %10s %10s %7s %12s %12s %10s %8s\n' run Create process tools ratio "copy MB/s" "7z x MB/s" \
  floor "/floor"
for i in $(seq 1 "$runs"); do
  # Alternate which side goes first, so neither always meets a warm or a cold device.
  if ((i % 2)); then order="program tools"; else order="tools program"; fi
  for side in $order; do
    unmount_stick
    sync
    if [ "$side" = program ]; then read -r p pc pm pw pf < <(run_program); else read -r t tc < <(run_tools); fi
  done
  unmount_stick
  ratio=$(awk -v p="$p" -v t="$t" 'BEGIN {printf "%.3f", p / t}')
  prog_t+=("$p") proc_t+=("$pw") tools_t+=("$t") ratios+=("$ratio")
  copy_p+=("$(awk -v b="$image_bytes" -v s="$pc" 'BEGIN {printf "%.0f", b / 1e6 / s}')")
  copy_t+=("$(awk -v b="$image_bytes" -v s="$tc" 'BEGIN {printf "%.0f", b / 1e6 / s}')")
  copy_s+=("$pc") floors+=("$pf") floor_r+=("$(awk -v p="$p" -v f="$pf" 'BEGIN {printf "%.3f", p / f}')")
  ((pm > peak)) && peak=$pm
  printf '%4d %9.2fs %9.2fs %9.2fs %7s %12s %12s %9.2fs %8s\n' "$i" "$p" "$pw" "$t" "$ratio" "${copy_p[-1]}" \
    "${copy_t[-1]}" "$pf" "${floor_r[-1]}"
done
printf 'stick %d MiB (volume), writing %d MB/s, image %d MiB, %d runs each, medians:\n' "$part_mib" \
  "$((device_bps / 1000000))" "$((image_bytes / 1048576))" "$runs"
printf '  Create, click to box    %8.2f s\n' "$(printf '%s\n' "${prog_t[@]}" | median)"
printf '  program process         %8.2f s  (with its start, and its end unmounting the stick)\n' \
  "$(printf '%s\n' "${proc_t[@]}" | median)"
printf '  tools in sequence       %8.2f s\n' "$(printf '%s\n' "${tools_t[@]}" | median)"
printf '  copy: program %s MB/s, 7z x into ntfs-3g %s MB/s\n' "$(printf '%s\n' "${copy_p[@]}" | median)" \
  "$(printf '%s\n' "${copy_t[@]}" | median)"
printf '  copy alone              %8.2f s\n' "$(printf '%s\n' "${copy_s[@]}" | median)"
printf '  device floor            %8.2f s  (the bytes the Create wrote, at the stick'"'"'s speed)\n' \
  "$(printf '%s\n' "${floors[@]}" | median)"
printf 'median ratio Create/tools %s (goal <= 1.05)\n' "$(printf '%s\n' "${ratios[@]}" | median)"
printf 'median ratio Create/device floor %s (goal on a slow stick <= 1.05)\n' "$(printf '%s\n' "${floor_r[@]}" | median)"
printf 'program peak memory %d KiB\n' "$peak"
