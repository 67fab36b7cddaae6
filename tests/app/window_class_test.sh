#!/usr/bin/env bash
# The program's window says which desktop entry it belongs to, so docks show it under the entry's
# name and icon: its WM_CLASS class is the entry's StartupWMClass and the name the entry is
# installed under.   window_class_test.sh PROGRAM DESKTOP-ENTRY INSTALLED-NAME
set -uo pipefail
program=$1 entry=$2 installed=$3
source "$(dirname "$0")/../../scripts/lib/window.sh"
if [ -z "${ZORVANE_IN_XVFB:-}" ]; then
  exec env ZORVANE_IN_XVFB=1 bash "$(dirname "$0")/../../scripts/lib/in_xvfb.sh" "-screen 0 1024x768x24" bash "$0" "$@"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
QT_QPA_PLATFORM=xcb "$program" >"$log" 2>&1 &
pid=$!
if ! id=$(wait_for_main_window); then
  echo "the window did not appear"; kill "$pid" 2>/dev/null; cat "$log"; exit 1
fi
class=$(xprop -id "$id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
kill "$pid"; wait "$pid" 2>/dev/null
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
echo "WM_CLASS class: $class; StartupWMClass: $wanted; installed as: $installed"
[ -n "$class" ] && [ "$class" = "$wanted" ] && [ "$installed" = "$class.desktop" ]
