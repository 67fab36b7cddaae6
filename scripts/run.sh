#!/usr/bin/env bash
# Sets up, builds and starts the program. Only the program's folder is built (the program, the
# format library, the boot tool); scripts/test.sh builds the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh normal program
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No display found. Zorvane Installer Maker is a desktop program and needs one.
Start it inside a virtual display with:
    xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/run.sh
or set DISPLAY to a running X server.
MSG
  exit 1
fi
exec build/bin/zorvane "$@"
