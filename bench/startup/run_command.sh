#!/usr/bin/env bash
# The README's run command on a built tree against the program alone: `bash scripts/run.sh` (the
# package check, the build with nothing to do, then the program) and `build/bin/zorvane`, each
# timed from its start to the main window shown on a virtual display, then ended. Interleaved
# runs; prints each pair, both medians and the median ratio (goal: at most 2).
#   bash bench/startup/run_command.sh [runs]      (as root, on a tree built by scripts/run.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10}
[ -x build/bin/zorvane ] || { echo "build first: bash scripts/run.sh (or scripts/build.sh)" >&2; exit 2; }
source scripts/lib/window.sh
in_own_display "-screen 0 1024x768x24" "$0" "$@"

window_shown() { xwininfo -root -tree 2>/dev/null | grep -qE '"Zorvane启动制作工具 "|"Zorvane Installer Maker"'; }

# Seconds from launch to the main window (polled every 5 ms: the window can take 30 ms), the
# program then ended. Each run starts in a session of its own and ends with all of it (run.sh's
# program is its child), and only once the last run's window is gone, so no window of another run
# is counted.
time_to_window() {
  local pid found=
  for _ in $(seq 1 250); do window_shown || break; sleep 0.02; done
  window_shown && { echo "a window of an earlier run stays" >&2; exit 1; }
  local t0=$EPOCHREALTIME
  setsid "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 4000); do
    if window_shown; then
      found=1
      break
    fi
    sleep 0.005
  done
  local t1=$EPOCHREALTIME
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$found" ] || { echo "the window did not appear: $*" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# The first start of each warms the caches and runs the package check once after a change.
time_to_window bash scripts/run.sh >/dev/null
time_to_window build/bin/zorvane >/dev/null
command_t=() program_t=() ratios=()
printf '%4s %10s %10s %7s\n' run run.sh zorvane ratio
for i in $(seq 1 "$runs"); do
  if ((i % 2)); then
    c=$(time_to_window bash scripts/run.sh) p=$(time_to_window build/bin/zorvane)
  else
    p=$(time_to_window build/bin/zorvane) c=$(time_to_window bash scripts/run.sh)
  fi
  r=$(awk -v c="$c" -v p="$p" 'BEGIN {printf "%.3f", c / p}')
  command_t+=("$c") program_t+=("$p") ratios+=("$r")
  printf '%4d %9.3fs %9.3fs %7s\n' "$i" "$c" "$p" "$r"
done
printf 'medians: run.sh %.3f s, the program alone %.3f s\n' "$(printf '%s\n' "${command_t[@]}" | median)" \
  "$(printf '%s\n' "${program_t[@]}" | median)"
printf 'median ratio run.sh/program %s (goal <= 2)\n' "$(printf '%s\n' "${ratios[@]}" | median)"
