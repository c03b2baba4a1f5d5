#!/usr/bin/env bash
# Configures and builds both targets: native 32-bit Linux and Windows i686 (Module.dll).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"
for preset in linux32 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
done
# The first Wine start makes its prefix; do it once here rather than inside a timed test.
wineboot -i >/dev/null 2>&1 </dev/null || true
