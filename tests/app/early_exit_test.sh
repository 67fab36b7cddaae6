#!/usr/bin/env bash
# A program that leaves main without running the message loop ends cleanly:
#   early_exit_test.sh ZCREATE
# zcreate with no drive E: offered gives up before the loop; it must end with its own status 1 and
# its own line, not an abort from freeing the window after the application object is gone (a
# sanitizer build reports any fault or leak and ends with another status).
set -uo pipefail
program=$1
table=$(mktemp -d)
trap 'rm -rf "$table"' EXIT
out=$(ZORVANE_DOSDEVICES="$table" QT_QPA_PLATFORM=offscreen "$program" /nonexistent.iso 2>&1)
status=$?
echo "$out"
echo "zcreate ended with status $status"
[ "$status" -eq 1 ] && grep -q '^zcreate: E: is not offered as a USB drive$' <<<"$out"
