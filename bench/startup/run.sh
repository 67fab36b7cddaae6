#!/usr/bin/env bash
# The program's start to its first window while another disk is busy writing: a 2 GiB virtual disk
# with an NTFS partition mounted through ntfs-3g, its writes throttled to 10 MB/s (cgroup v1
# blkio), a writer filling its cache and syncing it over and over. Each start is timed from launch
# to the window shown (goal: none over 1 s), and to the end of the process, which closes the window
# at once (its end may still wait for a read of the busy disk that it gave up waiting for).
#   bash bench/startup/run.sh [build dir] [runs]      (as root)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
runs=${2:-10}
zstartup="$build/bench/startup/zstartup"
[ -x "$zstartup" ] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
throttle=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
[ -w "$throttle" ] || { echo "no cgroup v1 write throttle on this machine" >&2; exit 2; }

work=$(mktemp -d /var/tmp/zorvane-startup-bench.XXXXXX)
loop="" rule="" writer=""
source scripts/lib/stick.sh
cleanup() {
  set +e
  touch "$work/stop"
  [ -n "$rule" ] && echo "$rule 0" >"$throttle"
  [ -n "$writer" ] && wait "$writer" 2>/dev/null
  zorvane_release_stick "$loop"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

truncate -s 2G "$work/busy.img"
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q "$work/busy.img"
loop=$(losetup -f --show -P "$work/busy.img")
part="${loop}p1"
for _ in $(seq 1 50); do [ -b "$part" ] && break; partx -a "$loop" 2>/dev/null || true; sleep 0.1; done
mkntfs -Q -F -q "$part" >/dev/null 2>&1
mkdir -p "$work/mnt"
ntfs-3g -o big_writes "$part" "$work/mnt"
rule=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
echo "$rule $((10 * 1000 * 1000))" >"$throttle"
# The writer: 256 MiB into the cache, then a sync that waits for it, over and over.
(
  while [ ! -e "$work/stop" ]; do
    dd if=/dev/zero of="$work/mnt/fill.bin" bs=1M count=256 conv=notrunc status=none
    sync
  done
) &
writer=$!
sleep 3

export QT_QPA_PLATFORM=offscreen
times=()
printf '%4s %9s %9s %s\n' run window process "drive box"
for i in $(seq 1 "$runs"); do
  t0=$EPOCHREALTIME
  read -r t letters < <("$zstartup" "$t0" 2>/dev/null)
  t1=$EPOCHREALTIME
  times+=("$t")
  printf '%4d %8.3fs %8.3fs %s\n' "$i" "$t" "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" "${letters:-(none)}"
  sleep 0.5
done
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
printf 'first window beside a disk busy writing, %d runs: median %s s, slowest %s s (goal: none over 1 s)\n' \
  "$runs" "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${times[@]}" | sort -g | tail -1)"
