#!/usr/bin/env bash
# Pictures of the window through a whole Create, in English and in Chinese, for a person to look
# at: scripts/screenshots.sh [output folder] [build folder]
# Runs the window's picture test (tests/e2e/window_shots_test.cpp) once per language on a virtual
# stick: a drive chosen, the erase question, the copy in progress, the final box. Needs root (the
# stick is a loop device) and a built tree (bash scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshots}")
build=${2:-build}
test="$build/tests/create/window_shots_tests"
[ -x "$test" ] || { echo "screenshots: $test not found; build first (bash scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
for lang in en_US.UTF-8 zh_CN.UTF-8; do
  env QT_QPA_PLATFORM=offscreen LANG="$lang" LC_ALL= LC_MESSAGES= LANGUAGE= ZORVANE_SHOTS_DIR="$out" "$test" >"$out/test-$lang.txt" 2>&1 ||
    { echo "screenshots: the pictures in $lang failed (see $out/test-$lang.txt)" >&2; exit 1; }
done
ls "$out"/*.png
