#!/usr/bin/env bash
# Runs a command in a virtual X display of its own: in_xvfb.sh "XVFB OPTIONS" COMMAND [ARGUMENTS...]
# The X server picks a free display number itself (-displayfd), so any number of these may start at
# the same moment without two of them taking one display, which `xvfb-run -a` cannot promise (two
# at once can pick the same number, and one command then finds no display it may open).
# -noreset: by default the server resets when its last client leaves and drops a client that
# connects during the reset ("unable to open display"); scripts here poll with short-lived clients
# (xwininfo) while the program starts, which met that now and then.
set -uo pipefail
options=$1
shift
dir=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# shellcheck disable=SC2086  # the options are words for Xvfb
Xvfb -displayfd 3 -nolisten tcp -noreset $options 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
display=
for _ in $(seq 1 400); do
  # The number is written once the server is ready, as one line.
  if [ -s "$dir/display" ] && [ -z "$(tail -c1 "$dir/display")" ]; then
    display=$(head -n1 "$dir/display")
    break
  fi
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "in_xvfb: the virtual display did not start: $(cat "$dir/xvfb.log")" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
