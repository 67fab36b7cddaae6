#!/usr/bin/env bash
# The launcher's root path hands the program none of the caller's ZORVANE_* settings, and an
# XDG_RUNTIME_DIR only when it is root's own folder that no one else may write:
#   launcher_env_test.sh LAUNCHER          (run as root)
# The program is a stand-in in a tree laid out as installed, which prints what it was given.
set -uo pipefail
launcher=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/lib/zorvane"
cp "$launcher" "$scratch/bin/zorvane"
printf '#!/bin/sh\nenv | grep -E "^(ZORVANE_|XDG_RUNTIME_DIR=)" | sort\n' >"$scratch/lib/zorvane/zorvane"
chmod 755 "$scratch/bin/zorvane" "$scratch/lib/zorvane/zorvane"
failures=0
folder() {  # path owner mode
  mkdir -p "$1" && chown "$2" "$1" && chmod "$3" "$1"
}
folder "$scratch/user" 65534 700
folder "$scratch/root-own" 0 700
folder "$scratch/root-open" 0 777
folder "$scratch/root-group" 0 770
ln -s "$scratch/root-own" "$scratch/root-link"
check() {  # name XDG_RUNTIME_DIR expected-output
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY ZORVANE_DOSDEVICES=/tmp/planted ZORVANE_LETTERS_FILE=/tmp/letters \
        ZORVANE_SYSFS=/tmp/sysfs XDG_RUNTIME_DIR="$2" "$scratch/bin/zorvane" 2>&1)
  if [ "$out" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: got [$out], want [$3]"; failures=$((failures + 1))
  fi
}
check "a user's runtime folder (sudo -E)" "$scratch/user" ""
check "root's own runtime folder" "$scratch/root-own" "XDG_RUNTIME_DIR=$scratch/root-own"
check "root's, but writable by everyone" "$scratch/root-open" ""
check "root's, but writable by the group" "$scratch/root-group" ""
check "a link to root's folder" "$scratch/root-link" ""
check "a folder that is not there" "$scratch/missing" ""
[ "$failures" -eq 0 ]
