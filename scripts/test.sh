#!/usr/bin/env bash
# The README's second command: the whole test suite, both targets.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
cd "$ROOT"
status=0
ctest --preset linux32 || status=1
ctest --preset win32 || status=1
"$ROOT/scripts/lint.sh" || status=1
exit $status
