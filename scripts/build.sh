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
cmake -S . -B "$dir" -G Ninja -DZORVANE_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${2:+--target "$2"}
