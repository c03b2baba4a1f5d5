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
cmake --workflow --preset linux32 || status=1
cmake --workflow --preset win32 || status=1
# The installed se_sdk package, from outside: the module template in both targets.
"$ROOT/scripts/check-template.sh" || status=1
# The author's archives, from the SDK builds without the test stack, and the template built from
# each unpacked archive alone.
if archives=$("$ROOT/scripts/sdk-archives.sh"); then
  mapfile -t archives <<<"$archives"
  "$ROOT/scripts/check-template.sh" "${archives[@]}" || status=1
else
  status=1
fi
# Rebuilds of the commit are byte-identical: the release files and the SDK archives, built twice.
"$ROOT/scripts/reproducible.sh" || status=1
# The native suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --workflow --preset linux32-asan || status=1
# A time-bounded fuzzing run from the committed corpus; new inputs go to a scratch directory,
# a crashing input to build/fuzz/ (make it a regression input in fuzz/regressions/). The seed is
# fixed (FUZZ_SEED= picks another), so that a run can be repeated; libFuzzer prints it.
cmake --workflow --preset fuzz || status=1
fuzz_scratch=$(mktemp -d)
echo "fuzz: seed ${FUZZ_SEED:-20261224}"
build/fuzz/bin/fuzz_host_session -seed="${FUZZ_SEED:-20261224}" \
  -max_total_time="${FUZZ_SECONDS:-90}" -max_len=4096 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$ROOT/build/fuzz/" \
  "$fuzz_scratch" fuzz/corpus fuzz/regressions || status=1
rm -rf "$fuzz_scratch"
# Patch files, from their own small corpus, with the same seed.
fuzz_scratch=$(mktemp -d)
build/fuzz/bin/fuzz_patch_file -seed="${FUZZ_SEED:-20261224}" \
  -max_total_time="${FUZZ_PATCH_SECONDS:-30}" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$ROOT/build/fuzz/" "$fuzz_scratch" fuzz/patch_corpus || status=1
rm -rf "$fuzz_scratch"
"$ROOT/scripts/lint.sh" || status=1
exit $status
