#!/usr/bin/env bash
# Create's capacity check (zcapacity: E: written with the check's marked blocks, flushed, read back)
# on a virtual stick whose writes are throttled to a USB stick's speed, set against the Create it
# precedes. Prints each run's time, the median, and its share of the Create.
#   bash bench/capacity/run.sh [build dir] [runs]      (as root)
# Environment: ZORVANE_BENCH_STICK_MIB, the stick's size (default 4096); ZORVANE_BENCH_STICK_MBPS,
# its write speed in MB/s through the cgroup v1 blkio throttle (default 30);
# ZORVANE_BENCH_CREATE_SECONDS, the time of the whole Create on such a stick to set the check
# against (bench/create/run.sh with the same stick; default 100, a Create of about 100 s on a
# 30 MB/s stick).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
runs=${2:-5}
stick_mib=${ZORVANE_BENCH_STICK_MIB:-4096}
stick_mbps=${ZORVANE_BENCH_STICK_MBPS:-30}
create_s=${ZORVANE_BENCH_CREATE_SECONDS:-100}
source scripts/lib/stick.sh
[ -w "$zorvane_write_throttle" ] || { echo "no cgroup v1 write throttle on this machine: cannot slow the stick down" >&2; exit 2; }
zcapacity="$build/bench/capacity/zcapacity"
[ -x "$zcapacity" ] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }

work=$(mktemp -d /var/tmp/zorvane-capacity-bench.XXXXXX)
loop="" rule=""
trap 'zorvane_end_bench_stick "$work" "$loop" "$rule"' EXIT
loop=$(zorvane_attach_stick "$work/stick.img" "$stick_mib")
rule=$(zorvane_throttle_stick "$loop" "$stick_mbps")
zorvane_usb_stick_tables "$work/dos" "$work/sys" "$loop" "$work/mnt"
export ZORVANE_DOSDEVICES="$work/dos" ZORVANE_SYSFS="$work/sys"

sectors_written() { awk '{print $7}' "/sys/block/$(basename "$loop")/stat"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
times=()
printf '%4s %10s %12s %12s\n' run check "MiB moved" "MiB written"
for i in $(seq 1 "$runs"); do
  s0=$(sectors_written)
  read -r t moved < <("$zcapacity" 2>"$work/lines") || { cat "$work/lines" >&2; exit 1; }
  written=$(( ($(sectors_written) - s0) * 512 ))
  times+=("$t")
  printf '%4d %9.2fs %12d %12d\n' "$i" "$t" "$((moved / 1048576))" "$((written / 1048576))"
done
sed 's/^/  /' "$work/lines"
m=$(printf '%s\n' "${times[@]}" | median)
printf 'stick %d MiB at %d MB/s: the check takes %.2f s (median of %d), %.1f %% of a %s s Create (goal <= 5 %%)\n' \
  "$stick_mib" "$stick_mbps" "$m" "$runs" "$(awk -v m="$m" -v c="$create_s" 'BEGIN {print 100 * m / c}')" "$create_s"
