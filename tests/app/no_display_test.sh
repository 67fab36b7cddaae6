#!/usr/bin/env bash
# Started with no display to show its window on, the program ends with one line that says so and
# how to run it, and exit status 1, not with the toolkit's abort: no_display_test.sh PROGRAM
set -uo pipefail
program=$1
failures=0
check() {  # name, expected reason, then the environment changes for the run
  local name=$1 reason=$2
  shift 2
  local out status
  out=$(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$@" "$program" 2>&1 </dev/null)
  status=$?
  local want="zorvane: cannot show a window: $reason; start it in a desktop session, or in a virtual display with: xvfb-run -a zorvane"
  if [ "$status" -ne 1 ] || [ "$out" != "$want" ]; then
    echo "FAIL $name: status $status, said:"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok $name: $out"
  fi
}
check NoDisplaySet 'DISPLAY is not set' -u DISPLAY
check EmptyDisplay 'DISPLAY is not set' DISPLAY=
# A display number no X server listens on.
check UnreachableDisplay 'cannot open the display ":987"' DISPLAY=:987
[ "$failures" -eq 0 ]
