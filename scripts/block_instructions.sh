#!/usr/bin/env bash
# Instructions per block of the converter benchmark's cases, counted by callgrind: a figure that
# a loaded machine does not blur. Each case runs twice, with N and 2N blocks; the difference of
# the two totals over N is the cost of one block, the set-up cancelling out.
#     scripts/block_instructions.sh [--module=PATH] [CASE...]
# CASE is a case name of converter_benchmark (default: the static and held-stream cases and the
# reference chain, 32 and 1024 frames, and the blocks cut by an event every 8 frames).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench="$ROOT/build/linux32/bin/converter_benchmark"
module=()
if [ $# -gt 0 ] && [ "${1#--module=}" != "$1" ]; then
  module=("$1")
  shift
fi
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  cases=(Fill/32 Copy/32 Reference/Fill/32 Reference/Copy/32 Reference/HeldScan/32
         Module/NonStreaming/32
         Module/StreamingHeld/32 Fill/1024 Copy/1024 Reference/Fill/1024 Reference/Copy/1024
         Reference/HeldScan/1024
         Module/NonStreaming/1024 Module/StreamingHeld/1024
         Module/NonStreaming/EventEvery8/1024 Module/StreamingHeld/EventEvery8/1024)
fi
command -v valgrind >/dev/null || { echo "block_instructions: valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "block_instructions: build converter_benchmark (linux32) first" >&2; exit 1; }
blocks=2000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total() {  # instructions of one run of `case` with $2 blocks
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" "${module[@]}" \
    --rounds=1 --blocks="$2" --case="$1" >/dev/null 2>"$work/log"
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/log"
}
printf '%-40s %14s\n' case "instr/block"
for c in "${cases[@]}"; do
  one=$(total "$c" "$blocks")
  two=$(total "$c" $((2 * blocks)))
  awk -v c="$c" -v a="$one" -v b="$two" -v n="$blocks" 'BEGIN { printf "%-40s %14.1f\n", c, (b - a) / n }'
done
