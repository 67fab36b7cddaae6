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
  local cache=$dir/CMakeCache.txt option name value
  [ -f "$dir/build.ninja" ] && grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" 2>/dev/null || return 1
  for option in "${options[@]}"; do
    option=${option#-D}
    name=${option%%=*} value=${option#*=}
    grep -Eqx "$name:[A-Z]+=$value" "$cache" || return 1
  done
}
configured || cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
# Ninja itself: `cmake --build` around it costs a quarter of a second when there is nothing to do.
ninja -C "$dir" -j "$(nproc)" ${2:+"$2"}
