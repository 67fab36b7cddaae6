#!/usr/bin/env bash
# Takes a picture of the main window for a person to look at:
#   scripts/screenshot.sh [output.png] [build folder]
# Starts the built program inside a virtual display (Xvfb), waits for its window, grabs the
# screen, crops it to the window, and ends the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/window.sh
out=$(realpath -m "${1:-zorvane-window.png}")
build=${2:-build}
program="$build/bin/zorvane"
if [ ! -x "$program" ]; then
  echo "screenshot: $program not found; build first (bash scripts/build.sh)" >&2
  exit 1
fi
if [ -z "${ZORVANE_IN_XVFB:-}" ]; then
  exec env ZORVANE_IN_XVFB=1 bash scripts/lib/in_xvfb.sh "-screen 0 1024x768x24 -dpi 96" bash "$0" "$out" "$build"
fi

"$program" &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

if ! id=$(wait_for_main_window); then
  echo "screenshot: the window did not appear" >&2
  exit 1
fi
sleep 0.5  # let it paint
geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END { printf "%dx%d+%d+%d", w, h, x, y }')
import -window root -crop "$geometry" +repage "$out"
echo "screenshot: $out ($geometry)"
