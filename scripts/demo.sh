#!/usr/bin/env bash
# The module's main job as a table: the module's demo inputs (module/demo/demo_inputs.csv: beat
# periods and audible periods) rendered by the real Module.dll under Wine, each with the output
# pitch and the frequency that pitch means. The native modhost checks the Wine environment first
# and then runs the Windows build of modhost (beside the DLL) under Wine. First it renders the
# converter driving the oscillator (examples/patches/bpm-lfo.json: the beat of 120 BPM) into the
# build tree, as a WAV file to listen to and an SVG plot.
# Usage: demo.sh [MODHOST [LIBRARY]]
set -euo pipefail
source "$(dirname "$0")/common.sh"
modhost=${1:-$ROOT/build/linux32/bin/modhost}
library=${2:-$ROOT/build/win32/bin/Module.dll}
inputs=$ROOT/module/demo/demo_inputs.csv
hold=64  # frames per row; the pitch is read at each row's last frame

# The patch's libraries (Module, Oscillator) are found beside modhost; its files go beside bin/.
rendered=$(cd "$(dirname "$modhost")/.." && pwd)/demo
mkdir -p "$rendered"
"$modhost" patch "$ROOT/examples/patches/bpm-lfo.json" --output "$rendered/bpm-lfo.wav" \
  --plot "$rendered/bpm-lfo.svg" >/dev/null
echo "The converter at 0.05 (the beat of 120 BPM) driving the oscillator at 2 Hz:"
echo "  $rendered/bpm-lfo.svg"
echo "  $rendered/bpm-lfo.wav; 2 Hz is below hearing, so to hear the beat let it shape a tone:"
echo "    play $rendered/bpm-lfo.wav synth sine amod 440 repeat 3"
echo

rendering=$("$modhost" run "$library" --input-file "$inputs" --hold "$hold" --status one-change \
  --output - | tr -d '\r')
# Each data row: its value as written and the label in its comment.
labels=$(sed -n 's/^\([0-9][^ #]*\) *# *\(.*\)/\1|\2/p' "$inputs")
# The CSV's columns: sample, time, the input, the output, their status.
values=$(printf '%s\n' "$rendering" |
  awk -F, -v hold="$hold" 'NR > 1 && $1 % hold == hold - 1 { print $4 }')
if [ "$(printf '%s\n' "$labels" | wc -l)" != "$(printf '%s\n' "$values" | wc -l)" ]; then
  echo "demo: the rendering has not one row per demo input" >&2
  exit 1
fi

echo "$library at 44100 Hz"
echo "An input x stands for 10*x seconds; the output pitch p means 440*2^(10p-5) Hz."
echo
printf '  %-18s %12s %14s %14s %14s\n' "period of" seconds "input x" "output pitch" "frequency Hz"
paste -d '|' <(printf '%s\n' "$labels") <(printf '%s\n' "$values") | awk -F'|' '{
  printf "  %-18s %12.6f %14s %14.7f %14.6g\n", $2, 10 * $1, $1, $3, 440 * 2 ^ (10 * $3 - 5)
}'
