#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: scripts/test.sh [normal|sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-normal}
bash scripts/deps.sh
bash scripts/build.sh "$kind"
dir=build; [ "$kind" = sanitize ] && dir=build-asan
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 900
