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
# The installed se_sdk package, from outside: the module template in both targets.
"$ROOT/scripts/check-template.sh" || status=1
# The native suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset linux32-asan >/dev/null
cmake --build --preset linux32-asan -j "$JOBS"
ctest --preset linux32-asan || status=1
# A time-bounded fuzzing run from the committed corpus; new inputs go to a scratch directory,
# a crashing input to build/fuzz/ (make it a regression input in fuzz/regressions/).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
fuzz_scratch=$(mktemp -d)
build/fuzz/bin/fuzz_host_session -max_total_time="${FUZZ_SECONDS:-90}" -max_len=4096 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$ROOT/build/fuzz/" \
  "$fuzz_scratch" fuzz/corpus fuzz/regressions || status=1
rm -rf "$fuzz_scratch"
"$ROOT/scripts/lint.sh" || status=1
exit $status
