#!/usr/bin/env bash
# Times the filling of the drive box with all 26 letters in use: bash bench/discovery/run.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
exec "$dir/bench/discovery_bench" "${2:-50}"
