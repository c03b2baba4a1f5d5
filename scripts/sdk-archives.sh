#!/usr/bin/env bash
# The author's se_sdk archives, from the SDK builds (presets sdk-linux32 and sdk-win32). Each tree
# is configured afresh as on a machine without GoogleTest, Google Benchmark and MPFR
# (CMAKE_DISABLE_FIND_PACKAGE_<name>), and must not even look for them: CMake then reports each of
# those variables as unused. The tree must hold only what an author needs
# (packaging/sdk/check_sdk_tree.cmake); then it is built and cpack packs it. Prints the archives
# (not the symbols archive beside the Windows one).
# Usage: sdk-archives.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"

test_stack=(GTest benchmark MPFR)
for preset in sdk-linux32 sdk-win32; do
  build=build/$preset
  mkdir -p "$build/.cmake/api/v1/query"
  touch "$build/.cmake/api/v1/query/codemodel-v2"
  disable=()
  for name in "${test_stack[@]}"; do
    disable+=("-DCMAKE_DISABLE_FIND_PACKAGE_$name=ON")
  done
  log=$build/configure.log
  if ! cmake --preset "$preset" --fresh "${disable[@]}" >"$log" 2>&1; then
    echo "$preset: the configure failed without ${test_stack[*]}:" >&2
    cat "$log" >&2
    exit 1
  fi
  unused=$(sed -n '/Manually-specified variables were not used/,/^--/p' "$log")
  for name in "${test_stack[@]}"; do
    if ! grep -q "CMAKE_DISABLE_FIND_PACKAGE_$name\$" <<<"$unused"; then
      echo "$preset: the configure looks for $name (find_package); the SDK build must not" >&2
      exit 1
    fi
  done
  cmake -DBUILD="$build" -P packaging/sdk/check_sdk_tree.cmake >/dev/null
  rm -rf "$build/archive"
  if ! { cmake --build --preset "$preset" -j "$JOBS" && (cd "$build" && cpack); } >"$build/build.log" 2>&1; then
    echo "$preset: the build or cpack failed:" >&2
    cat "$build/build.log" >&2
    exit 1
  fi
  # The symbols of the Windows archive's modhost.exe lie beside it; check-template.sh finds them.
  find "$ROOT/$build/archive" -maxdepth 1 -name 'se_sdk-*' ! -name '*.sha256' ! -name '*-symbols.zip'
done
