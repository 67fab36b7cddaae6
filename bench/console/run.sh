#!/usr/bin/env bash
# Times zrun capturing 1 MiB and 4 MiB of console output into the memo and prints the ratio of
# the two; linear capture gives about 4 (once the fixed costs, timed with 1 KiB, are set aside). Usage: bench/console/run.sh [build folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-7}
zrun=$build/bench/zrun
[ -x "$zrun" ] || { echo "no $zrun: build first (bash scripts/build.sh)" >&2; exit 1; }

line=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz
# The command line zrun hands to the runner: a tool that writes exactly $1 bytes of text.
command_for() { echo "sh -c \"yes $line | head -c $1\""; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Prints "<whole run ms> <RunConsoleCommand ms>", each the median of $runs captures of $1 bytes,
# after checking that every byte reached the memo.
measure() {
  local bytes=$1 walls=() calls=() start end got log
  log=$(mktemp)
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    got=$(ZRUN_TIMING=1 "$zrun" "$(command_for "$bytes")" 2>"$log" | wc -c)
    end=$(date +%s%N)
    [ "$got" -eq "$bytes" ] || { echo "captured $got bytes of $bytes" >&2; rm -f "$log"; exit 1; }
    walls+=($(((end - start) / 1000000)))
    calls+=($(sed -n 's/^zrun: RunConsoleCommand took \([0-9.]*\) ms$/\1/p' "$log"))
  done
  rm -f "$log"
  echo "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${calls[@]}" | median)"
}

read -r base_wall base_call < <(measure 1024)
read -r one_wall one_call < <(measure 1048576)
read -r four_wall four_call < <(measure 4194304)
echo "medians of $runs runs     whole zrun   RunConsoleCommand"
printf '1 KiB (fixed costs)    %7d ms   %10.1f ms\n' "$base_wall" "$base_call"
printf '1 MiB captured         %7d ms   %10.1f ms\n' "$one_wall" "$one_call"
printf '4 MiB captured         %7d ms   %10.1f ms\n' "$four_wall" "$four_call"
awk -v bw="$base_wall" -v ow="$one_wall" -v fw="$four_wall" -v bc="$base_call" -v oc="$one_call" -v fc="$four_call" 'BEGIN {
  printf "ratio 4 MiB / 1 MiB    %7.2f      %10.2f\n", fw / ow, fc / oc
  printf "  less fixed costs     %7.2f      %10.2f\n", (fw - bw) / (ow - bw), (fc - bc) / (oc - bc)
}'
