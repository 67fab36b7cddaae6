#!/usr/bin/env bash
# The memo's append cost as its text grows: bash bench/memo/run.sh [build] [mebibytes]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mib=${2:-8}
cmake --build "$build" --target zmemo >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/zmemo" "$mib" 2> >(grep -v XDG_RUNTIME_DIR >&2)
