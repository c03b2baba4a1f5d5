#!/usr/bin/env bash
# Writes docs/bpm-lfo.svg, the README's picture of the converter driving the oscillator at
# 120 BPM: examples/patches/bpm-lfo.json run by `modhost patch`, recording the converter's pitch
# beside the oscillator's output, as the patch's plot. With --check it fails when the committed
# picture differs from what the patch renders now.
# Usage: patch-picture.sh [--check] [MODHOST]
set -euo pipefail
source "$(dirname "$0")/common.sh"
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
modhost=${1:-$ROOT/build/linux32/bin/modhost}
picture=$ROOT/docs/bpm-lfo.svg
if [ ! -x "$modhost" ]; then
  echo "$0: no modhost at $modhost (build the linux32 preset first)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same patch with the pitch recorded too; its libraries are found beside modhost.
sed 's/"record": \["osc:Out"\]/"record": ["conv:OSC PITCH", "osc:Out"]/' \
  "$ROOT/examples/patches/bpm-lfo.json" >"$work/bpm-lfo.json"
if ! grep -q '"record": \["conv:OSC PITCH", "osc:Out"\]' "$work/bpm-lfo.json"; then
  echo "patch-picture: examples/patches/bpm-lfo.json no longer records \"osc:Out\" alone" >&2
  exit 1
fi
"$modhost" patch "$work/bpm-lfo.json" --output "$work/bpm-lfo.csv" --plot "$work/bpm-lfo.svg" \
  >/dev/null
if [ "$check" = 1 ]; then
  if ! cmp -s "$work/bpm-lfo.svg" "$picture"; then
    echo "docs/bpm-lfo.svg differs from what the patch renders now; run scripts/patch-picture.sh" >&2
    exit 1
  fi
  echo "docs/bpm-lfo.svg matches the patch"
  exit 0
fi
mv "$work/bpm-lfo.svg" "$picture"
echo "wrote $picture"
