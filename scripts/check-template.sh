#!/usr/bin/env bash
# The se_sdk package proved from outside the tree, as a module author uses it.
# Without arguments: both builds are installed into one temporary prefix, and a copy of the
# template the prefix holds (share/se_sdk/template) is configured, built and tested against it in
# both targets (its modhost validate included); the libraries must export only main and import
# only system libraries. Then the author's usual mistakes must each stop the build with a message
# that says what to do.
# With archives (scripts/sdk-archives.sh makes them): each is checked against its .sha256 and
# unpacked alone, its SHA256SUMS and its contents checked, and the template and the examples it
# holds built for their target and validated by its own modhost, with nothing but CMake, the
# compiler and Wine (the examples' patches also run the converter of this tree's build). The
# Windows archive's modhost.exe carries no debug sections; its symbols archive lies beside it.
# Usage: check-template.sh (after scripts/build.sh)
#        check-template.sh ARCHIVE...
set -euo pipefail
source "$(dirname "$0")/common.sh"
archives=()
for archive in "$@"; do
  [ -f "$archive" ] || { echo "no archive $archive" >&2; exit 2; }
  archives+=("$(realpath "$archive")")
done
cd "$ROOT"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 32-bit compiler for another processor, which has no SSE2.
cat >"$work/arm.cmake" <<'EOF2'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET armv7a-linux-gnueabihf)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
EOF2

# build_copy NAME PRESET [EDIT [PREFIX]]: copies the template of PREFIX (default: $prefix) to
# $work/NAME, applies EDIT ("file:sed expression"), configures it with PRESET's toolchain file
# (none for "host", the ARM one above for "arm") against PREFIX and builds it; the output goes to
# $work/NAME.log.
build_copy() {
  local name=$1 preset=$2 edit=${3:-} against=${4:-$prefix}
  local dir=$work/$name
  cp -r "$against/share/se_sdk/template" "$dir"
  [ -z "$edit" ] || sed -i "${edit#*:}" "$dir/${edit%%:*}"
  local configure=(--preset "$preset")
  [ "$preset" != host ] || configure=(-S . -B build/host -G Ninja)
  [ "$preset" != arm ] || configure=(-S . -B build/arm -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/arm.cmake")
  (cd "$dir" && cmake "${configure[@]}" -DCMAKE_PREFIX_PATH="$against" &&
    cmake --build "build/$preset" -j "$JOBS") >"$work/$name.log" 2>&1
}

# build_and_validate NAME PRESET PREFIX: the template of PREFIX built as build_copy does, its
# validation test run, and its library checked: exactly main exported, system DLLs imported only,
# a JUnit report without failures.
build_and_validate() {
  local name=$1 preset=$2 against=$3
  build_copy "$name" "$preset" "" "$against" || { cat "$work/$name.log"; exit 1; }
  local build=$work/$name/build/$preset
  (cd "$work/$name" && ctest --preset "$preset")
  if [ "$preset" = win32 ]; then
    cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$build/SlewLimiter.dll" \
      -DNAME=SlewLimiter.dll -P tests/blackbox/check_dll.cmake
  else
    local exports
    exports=$(nm -D --defined-only "$build/SlewLimiter.so" | awk '{print $3}')
    if [ "$exports" != main ]; then
      echo "SlewLimiter.so must export exactly main, exports: $exports" >&2
      exit 1
    fi
  fi
  local report=$build/SlewLimiter.validate.junit.xml
  grep -q 'failures="0" errors="0"' "$report" || { echo "bad JUnit report $report" >&2; exit 1; }
}

# check_author_files PREFIX: beside the package, PREFIX holds the guides, the template and the
# README that says what is where.
check_author_files() {
  local expected
  for expected in README.md share/doc/se_sdk/writing-modules.md share/doc/se_sdk/modhost.md \
    share/se_sdk/template/CMakeLists.txt lib/cmake/se_sdk/se_sdkConfig.cmake include/se_sdk/se_entry.h \
    share/se_sdk/examples/CMakeLists.txt share/se_sdk/examples/oscillator/oscillator_expected.csv \
    share/se_sdk/examples/patches/bpm-lfo.json share/se_sdk/examples/patches/bpm-lfo.wav; do
    [ -f "$1/$expected" ] || { echo "$1 has no $expected" >&2; exit 1; }
  done
  # Every relative link of the guides and the README leads to a file or folder of PREFIX.
  local guide link target
  for guide in "$1/README.md" "$1"/share/doc/se_sdk/*.md; do
    while IFS= read -r link; do
      target=${link%%#*}
      case $target in ''|http://*|https://*) continue ;; esac
      if [ ! -e "$(dirname "$guide")/$target" ]; then
        echo "${guide#"$1"/} links to $link, which $1 does not hold" >&2
        exit 1
      fi
    done < <(grep -o '\]([^)]*)' "$guide" | sed 's/^](//; s/)$//')
  done
}

# check_archive ARCHIVE: one author's archive, as described at the top.
check_archive() {
  local archive=$1 file base preset program
  file=$(basename "$archive")
  base=${file%.tar.gz}
  base=${base%.zip}
  case $base in
    se_sdk-*-linux-i686) preset=linux32 program=modhost ;;
    se_sdk-*-win32) preset=win32 program=modhost.exe ;;
    *) echo "$archive is not an se_sdk archive (se_sdk-<version>-linux-i686.tar.gz or -win32.zip)" >&2
       exit 2 ;;
  esac
  echo "archive: $file"
  (cd "$(dirname "$archive")" && sha256sum --check --quiet "$file.sha256")
  local unpacked="$work/unpacked $preset"  # a space in the path, as in many authors' folders
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$archive")
  local top=$unpacked/$base
  if [ "$(ls "$unpacked")" != "$base" ]; then
    echo "$file must hold one folder, $base; it holds: $(ls "$unpacked")" >&2
    exit 1
  fi
  (cd "$top" && sha256sum --check --quiet SHA256SUMS)
  local files
  files=$(cd "$top" && find . -type f ! -path ./SHA256SUMS | wc -l)
  if [ "$files" != "$(wc -l <"$top/SHA256SUMS")" ]; then
    echo "$file: SHA256SUMS does not cover all $files files" >&2
    exit 1
  fi
  if [ "$(cd "$top" && find bin -type f)" != "bin/$program" ] || [ -n "$(find "$top" -name '*.dll')" ]; then
    echo "$file must hold bin/$program and no other program or library:" >&2
    (cd "$top" && find . -type f | sort) >&2
    exit 1
  fi
  check_author_files "$top"
  local source_paths
  mapfile -t source_paths < <(tree_path_patterns "$ROOT")
  if grep -rlF "${source_paths[@]}" "$top" >&2; then
    echo "$file: the files above name the build machine's source tree $ROOT" >&2
    exit 1
  fi
  # As on the author's machine: no compiler cache, nothing of this tree.
  (unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
    build_and_validate "archive $preset" "$preset" "$top")
  local build="$work/archive $preset/build/$preset"
  if ! grep -qxF "se_sdk_DIR:PATH=$top/lib/cmake/se_sdk" "$build/CMakeCache.txt"; then
    echo "the template built from $file found another se_sdk: $(grep se_sdk_DIR "$build/CMakeCache.txt")" >&2
    exit 1
  fi
  if grep -rlF "${source_paths[@]}" "$build" >&2; then
    echo "the template built from $file used the source tree $ROOT (the files above)" >&2
    exit 1
  fi
  (unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
    build_examples "examples $preset" "$preset" "$top")
  [ "$preset" != win32 ] || check_symbols "$archive" "$top/bin/modhost.exe"
}

# build_examples NAME PRESET PREFIX: a copy of PREFIX's examples built and tested: both modules
# validated, the oscillator's and the patches' golden files matched (the patches with this tree's
# converter), no test skipped.
build_examples() {
  local name=$1 preset=$2 against=$3 suffix=.so
  [ "$preset" != win32 ] || suffix=.dll
  local converter=$ROOT/build/$preset/bin/Module$suffix
  [ -f "$converter" ] || { echo "no $converter for the examples' patches: run scripts/build.sh" >&2; exit 1; }
  local dir=$work/$name
  cp -r "$against/share/se_sdk/examples" "$dir"
  (cd "$dir" && cmake --preset "$preset" -DCMAKE_PREFIX_PATH="$against" -DPULVANE_CONVERTER="$converter" &&
    cmake --build "build/$preset" -j "$JOBS") >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
  local out
  out=$(cd "$dir" && ctest --preset "$preset" 2>&1) || { echo "$out"; exit 1; }
  if ! grep -q "100% tests passed, 0 tests failed out of 5" <<<"$out" || grep -qi skipped <<<"$out"; then
    echo "the examples of $against: not all 5 tests ran and passed:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "examples $preset: validated, golden files matched"
}

# check_symbols ARCHIVE PROGRAM: the shipped PROGRAM (a Windows binary) carries no debug sections
# and its debug link leads to the .debug file in ARCHIVE's symbols archive
# (<archive>-symbols.zip beside it, with its .sha256), whose CRC it checks.
check_symbols() {
  local archive=$1 program=$2
  local symbols=${archive%.zip}-symbols.zip
  [ -f "$symbols" ] || { echo "no symbols archive $symbols beside $archive" >&2; exit 1; }
  (cd "$(dirname "$symbols")" && sha256sum --check --quiet "$(basename "$symbols").sha256")
  if i686-w64-mingw32-objdump -h "$program" | grep -E ' \.debug_|\.zdebug'; then
    echo "$program carries debug sections (above)" >&2
    exit 1
  fi
  local name base
  name=$(basename "$program")
  base=$(basename "$symbols" .zip)
  local check=$work/symbols-$name
  mkdir -p "$check"
  (cd "$check" && cmake -E tar xf "$symbols")
  if [ "$(cd "$check" && find . -type f)" != "./$base/$name.debug" ]; then
    echo "$symbols must hold $base/$name.debug alone: $(cd "$check" && find . -type f)" >&2
    exit 1
  fi
  cp "$program" "$check/$base/"
  # objdump follows the link only to a file of its name and CRC.
  if ! i686-w64-mingw32-objdump -Wk "$check/$base/$name" 2>&1 | grep -q "Found separate debug info file: .*$name.debug"; then
    echo "the debug link of $name does not lead to the $name.debug of $symbols:" >&2
    i686-w64-mingw32-objdump -Wk "$check/$base/$name" >&2
    exit 1
  fi
  echo "symbols: $(basename "$symbols") matches $name"
}

if [ ${#archives[@]} -gt 0 ]; then
  for archive in "${archives[@]}"; do
    check_archive "$archive"
  done
  echo "archives: OK"
  exit 0
fi

prefix="$work/se sdk"  # a space in the path, as in many authors' home folders
for preset in linux32 win32; do
  cmake --install "build/$preset" --prefix "$prefix" >/dev/null
done
# The package is the framework and modhost: no tests, benchmarks, tools or release files.
programs=$(cd "$prefix" && find bin -type f | sort | tr '\n' ' ')
if [ "$programs" != "bin/modhost bin/modhost.exe " ] || [ -n "$(find "$prefix" -name '*.dll')" ]; then
  echo "the installed package holds more than it should:" >&2
  (cd "$prefix" && find . -type f | sort) >&2
  exit 1
fi
check_author_files "$prefix"

echo "template: building against the installed package in $prefix"
for preset in linux32 win32; do
  build_and_validate "$preset" "$preset" "$prefix"
done

# A file name with a space (OUTPUT_NAME) is the library's name in its export table too.
build_copy spaced-name win32 \
  'CMakeLists.txt:$aset_target_properties(SlewLimiter PROPERTIES OUTPUT_NAME "Slew Limiter")' ||
  { cat "$work/spaced-name.log"; exit 1; }
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DNAME="Slew Limiter.dll" \
  -DDLL="$work/spaced-name/build/win32/Slew Limiter.dll" -P tests/blackbox/check_dll.cmake

# The template's compilers have the C++ threads library, which a module may use in MOD_OPEN and
# MOD_CLOSE: a copy that starts a thread and takes a mutex builds in both targets.
threads='$a#include <mutex>\n#include <thread>\nvoid StartsAThread() {\n    std::mutex lock;\n    std::thread worker([\&lock] { const std::lock_guard<std::mutex> hold(lock); });\n    worker.join();\n}'
for preset in linux32 win32; do
  build_copy "threads-$preset" "$preset" "slew_limiter.cpp:$threads" ||
    { cat "$work/threads-$preset.log"; exit 1; }
done

# A prefix with the Windows build alone, for a Linux configure.
windows_only=$work/windows-only
cmake --install build/win32 --prefix "$windows_only" >/dev/null

# Mistakes: name | preset | change to the copy | what the failure must say | prefix.
mistakes=(
  "no-entry-windows|win32|slew_limiter.cpp:/^SE_MODULE_ENTRY/d|no source of the module writes SE_MODULE_ENTRY"
  "no-entry-linux|linux32|slew_limiter.cpp:/^SE_MODULE_ENTRY/d|no source of the module writes SE_MODULE_ENTRY"
  "two-entries|linux32|slew_limiter.cpp:\$aSE_MODULE_ENTRY(SlewLimiter);|redefinition of .*se_module_main_from_SE_MODULE_ENTRY"
  "not-a-module|win32|slew_limiter.cpp:s/SE_MODULE_ENTRY(SlewLimiter)/SE_MODULE_ENTRY(PinInfo)/|ClassName must derive from SEModule_base"
  "private-base|linux32|slew_limiter.cpp:s/public SEModule_base/SEModule_base/|derives from SEModule_base privately; write class ClassName : public SEModule_base"
  "64-bit|host||this is a 64-bit build, but the host loads 32-bit x86 modules only"
  "no-sse2|arm||does not generate 32-bit x86 code with SSE2 arithmetic"
  "newer-version|linux32|CMakeLists.txt:s/se_sdk 1.2/se_sdk 2.0/|se_sdk.*compatible with requested version"
  "other-platform|linux32||has no build for linux-i686, only for: windows-i686|$windows_only"
)
for row in "${mistakes[@]}"; do
  IFS='|' read -r name preset edit expected against <<<"$row"
  if build_copy "mistake-$name" "$preset" "$edit" "$against"; then
    echo "mistake $name: the build succeeded" >&2
    exit 1
  fi
  if ! tr '\n' ' ' <"$work/mistake-$name.log" | tr -s ' ' | grep -q -E "$expected"; then
    echo "mistake $name: the build failed without saying '$expected':" >&2
    cat "$work/mistake-$name.log" >&2
    exit 1
  fi
  echo "mistake $name: stopped, as it should"
done
echo "template: OK"
