#!/usr/bin/env bash
# Full format of a 1 GiB loop volume (FormatEx, NTFS, not quick) against dd writing zeros over the
# same device with 1 MiB direct writes; interleaved runs, medians and their ratio (goal <= 1.1).
# The format ends durable (the formatter flushes the device), plain dd does not: dd with
# conv=fsync runs too, as the like-for-like figure, and the format's zeroing phase is timed alone.
# Usage: bash bench/format/run.sh [build folder] [runs]    (as root)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-5}
size_mib=${ZORVANE_BENCH_FORMAT_MIB:-1024}
zformat="$build/bench/zformat"
[ -x "$zformat" ] || { echo "build $zformat first (bash scripts/build.sh)" >&2; exit 2; }

work=$(mktemp -d /var/tmp/zorvane-format-bench.XXXXXX)
loop=""
cleanup() {
  if [ -n "$loop" ]; then
    for point in $(findmnt -n -o TARGET -S "$loop" 2>/dev/null | sort -r); do umount "$point" || umount -l "$point"; done
    losetup -d "$loop" 2>/dev/null || true
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# A fully written image, so neither side pays for allocating the backing file, behind a loop
# device with direct I/O: like a stick, no page cache of the host stands between it and the disk.
dd if=/dev/zero of="$work/volume.img" bs=1M count="$size_mib" conv=fsync status=none
loop=$(losetup -f --show --direct-io=on "$work/volume.img")
mkdir -p "$work/dosdevices" "$work/mnt"
ln -s "$loop" "$work/dosdevices/e::"
ln -s "$work/mnt" "$work/dosdevices/e:"
export ZORVANE_DOSDEVICES="$work/dosdevices"
export ZORVANE_SYSTEM_LIBRARY_DIRS="$(cd "$build/bin" && pwd)"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {print e - s}'; }
calc() { awk "BEGIN {print $1}"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

dd_times=() sync_times=() fmt_times=() zero_times=()
orders=("dd sync format" "format dd sync" "sync format dd")
for ((i = 1; i <= runs; i++)); do
  # Rotate the order, so none of the three always meets a warm or a cold device.
  for which in ${orders[$(( (i - 1) % 3 ))]}; do
    umount "$work/mnt" 2>/dev/null || true
    sync
    case $which in
      dd) t=$(seconds dd if=/dev/zero of="$loop" bs=1M count="$size_mib" oflag=direct); dd_times+=("$t") ;;
      sync) t=$(seconds dd if=/dev/zero of="$loop" bs=1M count="$size_mib" oflag=direct conv=fsync); sync_times+=("$t") ;;
      format)
        read -r t z < <("$zformat" 'E:\' NTFS ZORVANE 2>"$work/zformat.log") || { cat "$work/zformat.log" >&2; exit 1; }
        [ -n "${t:-}" ] || { cat "$work/zformat.log" >&2; exit 1; }
        fmt_times+=("$t"); zero_times+=("$z") ;;
    esac
    printf 'run %d %-6s %8.3f s\n' "$i" "$which" "$t"
  done
done
m_dd=$(printf '%s\n' "${dd_times[@]}" | median)
m_sync=$(printf '%s\n' "${sync_times[@]}" | median)
m_fmt=$(printf '%s\n' "${fmt_times[@]}" | median)
m_zero=$(printf '%s\n' "${zero_times[@]}" | median)
printf 'volume %d MiB, %d runs each, medians:\n' "$size_mib" "$runs"
printf '  dd bs=1M oflag=direct              %8.3f s  (%.0f MiB/s)\n' "$m_dd" "$(calc "$size_mib / $m_dd")"
printf '  dd bs=1M oflag=direct conv=fsync   %8.3f s  (%.0f MiB/s)\n' "$m_sync" "$(calc "$size_mib / $m_sync")"
printf '  full format (NTFS), whole call     %8.3f s  (%.0f MiB/s)\n' "$m_fmt" "$(calc "$size_mib / $m_fmt")"
printf '  full format, zeroing phase         %8.3f s  (%.0f MiB/s)\n' "$m_zero" "$(calc "$size_mib / $m_zero")"
printf 'ratio format/dd %.3f (goal <= 1.1)\n' "$(calc "$m_fmt / $m_dd")"
printf 'ratio format/dd+fsync %.3f, zeroing/dd %.3f\n' "$(calc "$m_fmt / $m_sync")" "$(calc "$m_zero / $m_dd")"
