#!/usr/bin/env bash
# Instructions per block of the patch benchmark's chain cases, counted by callgrind: a figure that
# a loaded machine does not blur. Each case runs twice, with N and 2N blocks; the difference of
# the two totals over N is the cost of one block, the set-up cancelling out. Divided by the
# chain's length, it is the cost per instance and block.
#     scripts/patch_instructions.sh [--bench=PATH] [CASE...]
# CASE is a chain case of patch_benchmark (default: the direct calls and the engine recording and
# not, chain 16, 32 and 1024 frames). --bench measures another build of the program.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench="$ROOT/build/linux32/bin/patch_benchmark"
if [ $# -gt 0 ] && [ "${1#--bench=}" != "$1" ]; then
  bench="${1#--bench=}"
  shift
fi
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for frames in 32 1024; do
    cases+=("BM_DirectCalls/chain:16/frames:$frames" "BM_Engine/NotRecording/chain:16/frames:$frames"
            "BM_Engine/Recording/chain:16/frames:$frames")
  done
fi
command -v valgrind >/dev/null || { echo "patch_instructions: valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "patch_instructions: build patch_benchmark (linux32) first" >&2; exit 1; }
blocks=2000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total() {  # instructions of one run of `case` with $2 blocks
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" --blocks="$2" --case="$1" \
    >/dev/null 2>"$work/log"
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/log"
}
printf '%-44s %14s %14s\n' case "instr/block" "per instance"
for c in "${cases[@]}"; do
  chain=$(sed -n 's/.*chain:\([0-9]*\).*/\1/p' <<<"$c")
  one=$(total "$c" "$blocks")
  two=$(total "$c" $((2 * blocks)))
  awk -v c="$c" -v a="$one" -v b="$two" -v n="$blocks" -v k="$chain" \
    'BEGIN { printf "%-44s %14.1f %14.1f\n", c, (b - a) / n, (b - a) / n / k }'
done
