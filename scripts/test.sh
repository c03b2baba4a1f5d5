#!/usr/bin/env bash
# The README's second command: the whole test suite, both targets.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$ROOT/scripts/install-deps.sh"
# Both trees are built before either is tested: each target's tests also drive the other's build
# (the sibling build tree of the presets).
"$ROOT/scripts/build.sh"
cd "$ROOT"
status=0
failed_steps=()
rm -f build/*/Testing/Temporary/LastTestsFailed.log
# Runs one step of the suite; a failing step is remembered and named again at the end, where a
# log that keeps only its last lines (CI's) still shows it.
step() {
  local name=$1
  shift
  if ! "$@"; then
    status=1
    failed_steps+=("$name")
  fi
}
step "linux32 tests" cmake --workflow --preset linux32
step "win32 tests (Wine)" cmake --workflow --preset win32
# The installed se_sdk package, from outside: the module template in both targets.
step "template from the installed SDK" "$ROOT/scripts/check-template.sh"
# The author's archives, from the SDK builds without the test stack, and the template built from
# each unpacked archive alone.
if archives=$("$ROOT/scripts/sdk-archives.sh"); then
  mapfile -t archives <<<"$archives"
  step "template from the SDK archives" "$ROOT/scripts/check-template.sh" "${archives[@]}"
else
  status=1
  failed_steps+=("SDK archives")
fi
# Rebuilds of the commit are byte-identical: the release files and the SDK archives, built twice.
step "reproducible rebuilds" "$ROOT/scripts/reproducible.sh"
# The native suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
step "linux32-asan tests" cmake --workflow --preset linux32-asan
# A time-bounded fuzzing run from the committed corpus; new inputs go to a scratch directory,
# a crashing input to build/fuzz/ (make it a regression input in fuzz/regressions/). The seed is
# fixed (FUZZ_SEED= picks another), so that a run can be repeated; libFuzzer prints it.
step "fuzz build" cmake --workflow --preset fuzz
fuzz_scratch=$(mktemp -d)
echo "fuzz: seed ${FUZZ_SEED:-20261224}"
step "fuzz_host_session" build/fuzz/bin/fuzz_host_session -seed="${FUZZ_SEED:-20261224}" \
  -max_total_time="${FUZZ_SECONDS:-90}" -max_len=4096 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$ROOT/build/fuzz/" \
  "$fuzz_scratch" fuzz/corpus fuzz/regressions
rm -rf "$fuzz_scratch"
# Patch files, from their own small corpus, with the same seed.
fuzz_scratch=$(mktemp -d)
step "fuzz_patch_file" build/fuzz/bin/fuzz_patch_file -seed="${FUZZ_SEED:-20261224}" \
  -max_total_time="${FUZZ_PATCH_SECONDS:-30}" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$ROOT/build/fuzz/" "$fuzz_scratch" fuzz/patch_corpus
rm -rf "$fuzz_scratch"
step "lint" "$ROOT/scripts/lint.sh"
if ((status != 0)); then
  echo "test.sh: FAILED: ${failed_steps[*]/%/;}"
  for tree in linux32 win32 linux32-asan; do
    failed_log="build/$tree/Testing/Temporary/LastTestsFailed.log"
    if [[ -s $failed_log ]]; then
      echo "test.sh: tests that failed in build/$tree:"
      sed 's/^/  /' "$failed_log"
    fi
  done
else
  echo "test.sh: every step passed"
fi
exit $status
