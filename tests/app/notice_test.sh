#!/usr/bin/env bash
# "zorvane --notice KEY", how the launcher says in a window why it could not start the program: a
# box with the program's title and no main window; closing the box ends the program with status 0.
#   notice_test.sh PROGRAM ZCLICK
set -uo pipefail
program=$1 zclick=$2
source "$(dirname "$0")/../../scripts/lib/window.sh"
in_own_display "-screen 0 1024x768x24" "$0" "$@"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
QT_QPA_PLATFORM=xcb "$program" --notice no-agent >"$log" 2>&1 &
pid=$!
named() { xwininfo -root -tree 2>/dev/null | awk -v want="\"$1\"" 'index($0, want) { print $1; exit }'; }
box=
for _ in $(seq 1 100); do
  box=$(named "Zorvane Installer Maker") && [ -n "$box" ] && break
  sleep 0.1
done
failures=0
if [ -n "$box" ]; then echo "ok: the box shows"; else echo "FAIL: no box"; cat "$log"; kill "$pid"; exit 1; fi
[ -z "$(named "Zorvane启动制作工具 ")" ] && echo "ok: no main window" || { echo "FAIL: the main window shows"; failures=1; }
sleep 0.3
"$zclick" close "$box"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then echo "FAIL: closing the box did not end the program"; kill "$pid"; exit 1; fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] && echo "ok: closing the box ends the program with status 0" ||
  { echo "FAIL: status $status"; cat "$log"; failures=1; }
[ "$failures" -eq 0 ]
