#!/usr/bin/env bash
# Rebuilds of one commit are byte-identical. The commit (HEAD, or the one given) is checked out
# twice, into two temporary folders of different names, and built there one after the other (so
# at different times; the second with another umask, time zone and locale): the release zip and
# its symbols (a win32 tree of the module alone) and both SDK archives with the Windows one's
# symbols (the sdk presets). Every archive, its .sha256 and the shipped binaries must then be the
# same bytes in both, and no archive or symbol file may name the folder it was built in.
# Only the commit counts: changes not committed are not built.
# Usage: reproducible.sh [COMMIT]
set -euo pipefail
source "$(dirname "$0")/common.sh"
commit=$(git -C "$ROOT" rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The release files and the SDK archives of $commit, built in $1.
build() {
  local dir=$1 preset
  git clone -q --shared --no-checkout "$ROOT" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  cd "$dir"
  # What the release zip needs and nothing else: the module, the framework, hostlib.
  cmake --preset win32 -DPULVANE_TESTS=OFF -DPULVANE_BENCHMARKS=OFF \
    -DPULVANE_SKIP="tools/modhost;tools/modelhost;tools/verify;tests;benchmarks;fuzz"
  cmake --build --preset win32 -j "$JOBS"
  (cd build/win32 && cpack)
  for preset in sdk-linux32 sdk-win32; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$JOBS"
    (cd "build/$preset" && cpack)
  done
}

first=$work/first
second=$work/the-second-build-folder
echo "reproducible: building $commit in $first"
(build "$first") >"$work/first.log" 2>&1 || { cat "$work/first.log"; exit 1; }
echo "reproducible: building it again in $second"
(umask 027; export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8; build "$second") >"$work/second.log" 2>&1 ||
  { cat "$work/second.log"; exit 1; }

shipped=(build/win32/bin/Module.dll build/win32/bin/Module.dll.debug
  build/sdk-win32/bin/modhost.exe build/sdk-win32/bin/modhost.exe.debug build/sdk-linux32/bin/modhost)
cd "$second"
again=(build/win32/release/Pulvane-*.zip* build/sdk-*/archive/se_sdk-*)
cd "$first"
archives=(build/win32/release/Pulvane-*.zip* build/sdk-*/archive/se_sdk-*)
status=0
if [ "${archives[*]}" != "${again[*]}" ]; then
  echo "reproducible: the builds made different archives: ${archives[*]} and ${again[*]}" >&2
  status=1
fi
for file in "${archives[@]}" "${shipped[@]}"; do
  if [ ! -f "$second/$file" ]; then
    echo "reproducible: the second build made no $file" >&2
    status=1
  elif cmp -s "$file" "$second/$file"; then
    printf '%s  %9d  %s\n' "$(sha256sum <"$file" | cut -c1-16)" "$(stat -c %s "$file")" "$file"
  else
    echo "reproducible: $file differs between the two builds: $(cmp "$file" "$second/$file" | cut -d: -f2)" >&2
    status=1
  fi
done
[ ${#archives[@]} -ge 6 ] || { echo "reproducible: only ${#archives[@]} archive files: ${archives[*]}" >&2; status=1; }

# No build folder in what ships: the archives' contents and the symbol files.
unpacked=$work/unpacked
for archive in "${archives[@]}"; do
  case $archive in *.sha256) continue ;; esac
  mkdir -p "$unpacked/$archive"
  (cd "$unpacked/$archive" && cmake -E tar xf "$first/$archive")
done
mapfile -t built_here < <(tree_path_patterns "$first"; tree_path_patterns "$ROOT")
if grep -rlF "${built_here[@]}" "$unpacked" build/win32/bin/Module.dll.debug \
  build/sdk-win32/bin/modhost.exe.debug >&2; then
  echo "reproducible: the files above name the folder they were built in" >&2
  status=1
fi
[ $status = 0 ] && echo "reproducible: OK, ${#archives[@]} archive files and ${#shipped[@]} binaries the same in both builds"
exit $status
