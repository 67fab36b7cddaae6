#!/usr/bin/env bash
# The whole Create (full NTFS format, copy of the image, boot record, flushed to the device) of a
# generated UDF image of about 2 GiB onto a 6 GiB virtual stick, against the same work done by the
# standard tools in sequence: dd zeroing the partition with direct writes, mkntfs -Q, 7z x into an
# ntfs-3g mount with big_writes, the boot tool, sync. Interleaved runs; prints each run, the median
# ratio program / tools (goal: at most 1.05), the copy's throughput and the program's peak memory.
# Each Create is also set against the device floor: the bytes it wrote to the stick (the disk's
# sysfs write counter) at the stick's measured speed (dd with direct writes onto it), and the bytes
# it read from it at its read speed (dd with direct reads). The read-back, Create's last phase, is
# set against its own floor: the image's files at the stick's read speed (goal: at most 1.1 times).
# The capacity check, the boot files (the boot tool and the flush after it) and the zeroing (the
# file table's space and the free space) are reported as phases of their own too, as zcreate reads
# them from the log.
# The tools verify too: the partition's buffers dropped, a fresh ntfs-3g mount compared by diff -r.
#   bash bench/create/run.sh [build dir] [runs]      (as root)
# Environment: ZORVANE_BENCH_STICK_MIB, the stick's size (default 6144; 4096 is a "4 GB" stick,
# whose volume is under the 4 GiB where ntfs-3g stops taking big writes); ZORVANE_BENCH_STICK_MBPS,
# the stick's write speed in MB/s, set through the cgroup v1 blkio throttle (default: the host
# disk's); ZORVANE_BENCH_STICK_READ_MBPS, its read speed, the same way; ZORVANE_BENCH_IMAGE_MIB, the
# size of the image's large file (default 1800); ZORVANE_BENCH_AGAINST, another build folder
# (another revision built beside this one): its Create takes the tools' place in the interleaved
# runs, and the ratio is this Create's time to that one's. Each run's bytes written to the stick
# are printed, against the volume's size.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
runs=${2:-3}
stick_mib=${ZORVANE_BENCH_STICK_MIB:-6144}
stick_mbps=${ZORVANE_BENCH_STICK_MBPS:-}
stick_read_mbps=${ZORVANE_BENCH_STICK_READ_MBPS:-}
image_mib=${ZORVANE_BENCH_IMAGE_MIB:-1800}
against=${ZORVANE_BENCH_AGAINST:+$(realpath "$ZORVANE_BENCH_AGAINST")}
source scripts/lib/stick.sh
if { [ -n "$stick_mbps" ] && [ ! -w "$zorvane_write_throttle" ]; } ||
  { [ -n "$stick_read_mbps" ] && [ ! -w "$zorvane_read_throttle" ]; }; then
  echo "no cgroup v1 throttle on this machine: cannot slow the stick down" >&2
  exit 2
fi
zcreate="$build/bench/create/zcreate"
bootsect="$build/bin/boot/bootsect"
[ -x "$zcreate" ] && [ -x "$bootsect" ] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
[ -z "$against" ] || [ -x "$against/bench/create/zcreate" ] || { echo "no zcreate in $against" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (time)" >&2; exit 2; }

work=$(mktemp -d /var/tmp/zorvane-create-bench.XXXXXX)
loop="" rule="" read_rule=""
trap 'zorvane_end_bench_stick "$work" "$loop" "$rule" "$read_rule"' EXIT

echo "generating the image ..."
source scripts/lib/sample_image.sh
source bench/lib/tree.sh
zorvane_bench_image "$work" "$image_mib" keep  # the tools compare the stick with the tree
src=$work/src
files_bytes=$(find "$src" -type f -printf '%s\n' | awk '{n += $1} END {printf "%.0f", n}')
image_bytes=$(stat -c %s "$work/image.iso")
echo "image: $((image_bytes / 1048576)) MiB"

# The stick, drive E: on the USB bus.
loop=$(zorvane_attach_stick "$work/stick.img" "$stick_mib")
part="${loop}p1"
[ -z "$stick_mbps" ] || rule=$(zorvane_throttle_stick "$loop" "$stick_mbps")
[ -z "$stick_read_mbps" ] || read_rule=$(zorvane_throttle_stick "$loop" "$stick_read_mbps" "$zorvane_read_throttle")
# The stick's own speeds: 256 MiB written with direct writes, then read with direct reads, in bytes
# per second.
sectors_written() { awk '{print $7}' "/sys/block/$(basename "$loop")/stat"; }
sectors_read() { awk '{print $3}' "/sys/block/$(basename "$loop")/stat"; }
t0=$EPOCHREALTIME
dd if=/dev/zero of="$part" bs=1M count=256 oflag=direct status=none
device_bps=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.0f", 256 * 1048576 / (b - a)}')
# The machine's other work moves the stick's read speed: it is measured again around each read-back.
read_speed() {
  local t0=$EPOCHREALTIME
  dd if="$part" of=/dev/null bs=4M count=64 iflag=direct status=none
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.0f", 256 * 1048576 / (b - a)}'
}
device_read_bps=$(read_speed)
mkntfs -Q -F -q -L STICK "$part" >/dev/null 2>&1
zorvane_usb_stick_tables "$work/dos" "$work/sys" "$loop" "$work/mnt"
export ZORVANE_DOSDEVICES="$work/dos" ZORVANE_SYSFS="$work/sys" QT_QPA_PLATFORM=offscreen
part_mib=$(( $(blockdev --getsize64 "$part") / 1048576 ))

unmount_stick() { for point in $(findmnt -rn -o TARGET -S "$part" | sort -r); do umount "$point"; done; }
# run_program [ZCREATE]: prints "create_seconds copy_seconds peak_kib process_seconds floor_seconds
# readback_seconds readback_floor_seconds bytes_written capacity_seconds boot_seconds
# zeroing_seconds". The image is in the page cache first, as
# a file just downloaded is, so that reading it again does not take the disk the stick's file lies
# on from the stick.
run_program() {
  cat "$work/image.iso" >/dev/null
  local before after
  before=$(read_speed)
  local t0=$EPOCHREALTIME times s0 r0
  s0=$(sectors_written) r0=$(sectors_read)
  times=$(/usr/bin/time -f '%M' -o "$work/usage" "${1:-$zcreate}" "$work/image.iso" 2>"$work/zcreate.err") ||
    { cat "$work/zcreate.err" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  local w=$(( ($(sectors_written) - s0) * 512 )) r=$(( ($(sectors_read) - r0) * 512 ))
  after=$(read_speed)
  awk -v a="$t0" -v b="$t1" -v t="$times" -v w="$w" -v s="$device_bps" -v r="$r" -v rs="$device_read_bps" \
    -v f="$files_bytes" -v r1="$before" -v r2="$after" \
    '{split(t, x, " "); printf "%.3f %.3f %d %.3f %.3f %.3f %.3f %.0f %.3f %.3f %.3f\n", x[1], x[2], $1, b - a,
      w / s + r / rs, x[3], f / ((r1 + r2) / 2), w, x[4], x[5], x[6]}' "$work/usage"
}
run_tools() {
  cat "$work/image.iso" >/dev/null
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
  umount "$work/mnt"
  blockdev --flushbufs "$part"
  ntfs-3g -o ro "$part" "$work/mnt"
  diff -r "$src" "$work/mnt" >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v c0="$c0" -v c1="$c1" 'BEGIN {printf "%.3f %.3f\n", b - a, c1 - c0}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

prog_t=() proc_t=() tools_t=() ratios=() copy_p=() copy_t=() copy_s=() floors=() floor_r=() written=() peak=0
read_t=() read_r=() read_f=() cap_t=() boot_t=() zero_t=()
other=tools
[ -z "$against" ] || other=against
printf '%4s %10s %10s %10s %7s %12s %12s %10s %8s %10s %8s %10s %10s %10s %12s\n' run Create process "$other" ratio \
  "copy MB/s" "$other MB/s" floor "/floor" read-back "/floor" capacity boot zeroing "written MB"
for i in $(seq 1 "$runs"); do
  # Alternate which side goes first, so neither always meets a warm or a cold device.
  if ((i % 2)); then order="program tools"; else order="tools program"; fi
  for side in $order; do
    unmount_stick
    sync
    if [ "$side" = program ]; then
      read -r p pc pm pw pf pr prf pb pcap pboot pzero < <(run_program)
    elif [ -n "$against" ]; then
      read -r t tc _ _ _ _ _ tb _ < <(run_program "$against/bench/create/zcreate")
    else
      read -r t tc < <(run_tools)
    fi
  done
  unmount_stick
  ratio=$(awk -v p="$p" -v t="$t" 'BEGIN {printf "%.3f", p / t}')
  prog_t+=("$p") proc_t+=("$pw") tools_t+=("$t") ratios+=("$ratio")
  copy_p+=("$(awk -v b="$image_bytes" -v s="$pc" 'BEGIN {printf "%.0f", b / 1e6 / s}')")
  copy_t+=("$(awk -v b="$image_bytes" -v s="$tc" 'BEGIN {printf "%.0f", b / 1e6 / s}')")
  copy_s+=("$pc") floors+=("$pf") floor_r+=("$(awk -v p="$p" -v f="$pf" 'BEGIN {printf "%.3f", p / f}')")
  written+=("$pb")
  read_t+=("$pr") read_f+=("$prf") read_r+=("$(awk -v p="$pr" -v f="$prf" 'BEGIN {printf "%.3f", p / f}')")
  cap_t+=("$pcap") boot_t+=("$pboot") zero_t+=("$pzero")
  ((pm > peak)) && peak=$pm
  printf '%4d %9.2fs %9.2fs %9.2fs %7s %12s %12s %9.2fs %8s %9.2fs %8s %9.2fs %9.2fs %9.2fs %12s\n' "$i" "$p" "$pw" \
    "$t" "$ratio" "${copy_p[-1]}" "${copy_t[-1]}" "$pf" "${floor_r[-1]}" "$pr" "${read_r[-1]}" "$pcap" "$pboot" \
    "$pzero" "$((pb / 1000000))${tb:+ / $((tb / 1000000))}"
done
printf 'stick %d MiB (volume), writing %d MB/s, reading %d MB/s, image %d MiB, %d runs each, medians:\n' \
  "$part_mib" "$((device_bps / 1000000))" "$((device_read_bps / 1000000))" "$((image_bytes / 1048576))" "$runs"
printf '  Create, click to box    %8.2f s\n' "$(printf '%s\n' "${prog_t[@]}" | median)"
printf '  program process         %8.2f s  (with its start, and its end unmounting the stick)\n' \
  "$(printf '%s\n' "${proc_t[@]}" | median)"
if [ -n "$against" ]; then
  printf '  Create of %s %8.2f s\n' "$against" "$(printf '%s\n' "${tools_t[@]}" | median)"
else
  printf '  tools in sequence       %8.2f s\n' "$(printf '%s\n' "${tools_t[@]}" | median)"
fi
printf '  copy: program %s MB/s, 7z x into ntfs-3g %s MB/s\n' "$(printf '%s\n' "${copy_p[@]}" | median)" \
  "$(printf '%s\n' "${copy_t[@]}" | median)"
printf '  copy alone              %8.2f s\n' "$(printf '%s\n' "${copy_s[@]}" | median)"
printf '  device floor            %8.2f s  (the bytes the Create wrote and read, at the stick'"'"'s speeds)\n' \
  "$(printf '%s\n' "${floors[@]}" | median)"
printf '  read-back               %8.2f s  (its floor: the image'"'"'s %d MB of files at the read speed around it, %.2f s)\n' \
  "$(printf '%s\n' "${read_t[@]}" | median)" "$((files_bytes / 1000000))" "$(printf '%s\n' "${read_f[@]}" | median)"
printf '  capacity check          %8.2f s\n' "$(printf '%s\n' "${cap_t[@]}" | median)"
printf '  boot files              %8.2f s  (the boot tool and the flush after it)\n' \
  "$(printf '%s\n' "${boot_t[@]}" | median)"
printf '  zeroing                 %8.2f s  (the file table'"'"'s space and the free space)\n' \
  "$(printf '%s\n' "${zero_t[@]}" | median)"
# Against the stick as Create left it: the data volume and the boot partition behind it.
awk -v w="$(printf '%s\n' "${written[@]}" | median)" -v v="$(blockdev --getsize64 "${loop}p1")" \
  -v b="$(blockdev --getsize64 "${loop}p2" 2>/dev/null || echo 0)" \
  'BEGIN {printf "  bytes written           %8.0f MB  (%.3f x the data volume of %.0f MB; the boot partition %.0f MB)\n",
          w / 1e6, w / v, v / 1e6, b / 1e6}'
if [ -n "$against" ]; then
  printf 'median ratio Create/Create of %s %s\n' "$against" "$(printf '%s\n' "${ratios[@]}" | median)"
else
  printf 'median ratio Create/tools %s (goal <= 1.05)\n' "$(printf '%s\n' "${ratios[@]}" | median)"
fi
printf 'median ratio Create/device floor %s (goal on a slow stick <= 1.05)\n' "$(printf '%s\n' "${floor_r[@]}" | median)"
printf 'median ratio read-back/its floor %s (goal <= 1.1)\n' "$(printf '%s\n' "${read_r[@]}" | median)"
printf 'program peak memory %d KiB\n' "$peak"
