#!/usr/bin/env bash
# The real program ends cleanly when the user ends it: program_exit_test.sh PROGRAM ZCLICK exit|closebox
# Runs inside a virtual display; passes when the program ends by itself with status 0 and no
# sanitizer report (a leak or a fault makes a sanitizer build end with another status).
set -euo pipefail
program=$1 zclick=$2 how=$3
source "$(dirname "$0")/../../scripts/lib/window.sh"
in_own_display "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start_program_window "$log" "$program" || exit 1
pid=$program_pid id=$window_id
sleep 0.5
case "$how" in
  exit)  # the 退出 button: 364,80 75x25 in the window's client area
    read -r x y < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
    "$zclick" click $((x + 364 + 37)) $((y + 98 + 12)) ;;
  closebox)
    "$zclick" close "$id" ;;
esac
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program is still running"; kill "$pid"; exit 1
fi
status=0
wait "$pid" || status=$?
grep -v XDG_RUNTIME_DIR "$log" || true
echo "the program ended with status $status"
[ "$status" -eq 0 ]
