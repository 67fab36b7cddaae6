#!/usr/bin/env bash
# The program's window says which desktop entry it belongs to, so docks show it under the entry's
# name and icon: its WM_CLASS class is the entry's StartupWMClass and the name the entry is
# installed under.   window_class_test.sh PROGRAM DESKTOP-ENTRY INSTALLED-NAME
set -uo pipefail
program=$1 entry=$2 installed=$3
source "$(dirname "$0")/../../scripts/lib/window.sh"
in_own_display "-screen 0 1024x768x24" "$0" "$@"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start_program_window "$log" env QT_QPA_PLATFORM=xcb "$program" || exit 1
class=$(xprop -id "$window_id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
kill "$program_pid"; wait "$program_pid" 2>/dev/null
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
echo "WM_CLASS class: $class; StartupWMClass: $wanted; installed as: $installed"
[ -n "$class" ] && [ "$class" = "$wanted" ] && [ "$installed" = "$class.desktop" ]
