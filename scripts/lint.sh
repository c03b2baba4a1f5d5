#!/usr/bin/env bash
# Formatting and static analysis: every C++ file follows .clang-format, and clang-tidy finds
# nothing in our sources (compile commands of the linux32 build). The deliberately broken
# modules that test the validator are formatted but not analysed: their faults are the point.
# The libFuzzer entries are built by the fuzz preset only, and a platform's own file of the
# Windows build (`*_windows.cpp`) by the win32 preset only, so the linux32 build has no compile
# command for them; the model host and the replay program the fuzzer shares are analysed. The module
# template builds outside the tree (scripts/check-template.sh): it is formatted here only.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
mapfile -t units < <(git ls-files '*.cpp' |
  grep -v -e '^fuzz/fuzz_[a-z_]*[.]cpp$' -e '_windows[.]cpp$' -e '/broken/' -e '^templates/')
if [ ! -f build/linux32/compile_commands.json ]; then
  echo "lint: configure the linux32 preset first" >&2
  exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\n' "${units[@]}" | xargs -P "$JOBS" -n 2 clang-tidy -p build/linux32 --quiet \
  >"$report" 2>&1 || true
if grep -q -E '(error|warning):' "$report"; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|header-filter|non-user code' \
    "$report" >&2
  echo "lint: clang-tidy found problems (above)" >&2
  exit 1
fi
echo "lint: clean"
