#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [normal|sanitize] [target]
# (every target by default; `program` builds only the program's folder)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-normal}
case "$kind" in
  normal) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=ON) ;;
  *) echo "usage: $0 [normal|sanitize]" >&2; exit 2 ;;
esac
options=(-DZORVANE_WERROR=ON "${extra[@]}")
# A tree configured with these options is configured: the build itself runs CMake again when a
# CMake file changed, and configuring anew each time took seconds before every start.
configured() {
  local cache=$dir/CMakeCache.txt
  [ -f "$dir/build.ninja" ] && [ -f "$cache" ] || return 1
  # One pass over the cache: every NAME=VALUE wanted must stand there as NAME:TYPE=VALUE.
  awk -v wanted="CMAKE_GENERATOR=Ninja ${options[*]#-D}" '
    BEGIN { n = split(wanted, w, " "); for (i = 1; i <= n; i++) { split(w[i], kv, "="); want[kv[1]] = kv[2] } }
    match($0, /^[A-Za-z0-9_]+:[A-Z]+=/) {
      name = substr($0, 1, index($0, ":") - 1)
      if (name in want && substr($0, RLENGTH + 1) == want[name]) found[name] = 1
    }
    END { for (name in want) if (!(name in found)) exit 1 }' "$cache"
}
configured || cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
# Ninja itself, with its own choice of jobs (the processors and two): `cmake --build` around it
# costs a quarter of a second when there is nothing to do.
ninja -C "$dir" ${2:+"$2"}
