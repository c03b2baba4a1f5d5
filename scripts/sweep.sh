#!/usr/bin/env bash
# The full sweep: all 2^32 input patterns through the native Module.so and the real Module.dll
# under Wine, against the MPFR reference and against each other, plus the special classes and
# the committed hard cases. Builds what it needs in both presets first.
#
#   scripts/sweep.sh [--fresh] [--jobs N] [other verify_conversion sweep options]
#
# Interrupted, it resumes from build/verify/full-sweep.journal on the next run. A journal of
# another sweep (other module files, a rebuilt verifier) is refused: --fresh starts it over.
# The output is kept in build/verify/full-sweep.log.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/common.sh"
cd "$ROOT"
cmake --preset linux32 >/dev/null
cmake --build --preset linux32 --target verify_conversion verify_worker Module
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target verify_worker Module
mkdir -p build/verify
build/linux32/bin/verify_conversion sweep \
  --native build/linux32/bin/Module.so --win32 build/win32/bin/Module.dll \
  --vectors tools/verify/hard_cases.txt --journal build/verify/full-sweep.journal "$@" |
  tee build/verify/full-sweep.log
