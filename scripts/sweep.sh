#!/usr/bin/env bash
# The full sweep: all 2^32 input patterns through the native Module.so and the real Module.dll
# under Wine, against the MPFR reference and against each other, plus the special classes and
# the committed hard cases. Builds what it needs in both presets first.
#
#   scripts/sweep.sh [--fresh] [--jobs N] [other verify_conversion sweep options]
#   SWEEP_MODULE=Module_sse2 scripts/sweep.sh ...   the same for the test build whose changing
#                                                   samples always take the SSE2 kernel
#
# Interrupted, it resumes from build/verify/full-sweep.journal (full-sweep-Module_sse2.journal)
# on the next run. A journal of another sweep (other module files, a rebuilt verifier) is
# refused: --fresh starts it over. The output is kept in build/verify/full-sweep.log (-….log).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/common.sh"
cd "$ROOT"
module=${SWEEP_MODULE:-Module}
case $module in
  Module) name=full-sweep ;;
  Module_sse2) name=full-sweep-Module_sse2 ;;
  *) echo "sweep.sh: SWEEP_MODULE is Module or Module_sse2, not '$module'" >&2; exit 4 ;;
esac
cmake --preset linux32 >/dev/null
cmake --build --preset linux32 --target verify_conversion verify_worker "$module"
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target verify_worker "$module"
mkdir -p build/verify
build/linux32/bin/verify_conversion sweep \
  --native "build/linux32/bin/$module.so" --win32 "build/win32/bin/$module.dll" \
  --vectors tools/verify/hard_cases.txt --journal "build/verify/$name.journal" "$@" |
  tee "build/verify/$name.log"
