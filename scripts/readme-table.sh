#!/usr/bin/env bash
# Writes the module's own demo table into README.md (between the demo-table markers), or with
# --check fails when the README's table differs from what the module computes now.
# Usage: readme-table.sh [--check] [MODHOST [LIBRARY]]
set -euo pipefail
source "$(dirname "$0")/common.sh"
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
modhost=${1:-$ROOT/build/linux32/bin/modhost}
library=${2:-$ROOT/build/linux32/bin/Module.so}
readme=$ROOT/README.md

# The demo's table, without its first lines (which name the library's path).
table=$("$ROOT/scripts/demo.sh" "$modhost" "$library" | sed -n '/period of/,$p')
block=$(printf '%s\n' '<!-- demo-table:start -->' \
  'Computed by the module itself (`scripts/demo.sh`: `modhost run` through the real library):' '' '```' \
  "$table" '```' '<!-- demo-table:end -->')
current=$(sed -n '/<!-- demo-table:start -->/,/<!-- demo-table:end -->/p' "$readme")
if [ "$check" = 1 ]; then
  if [ "$current" != "$block" ]; then
    echo "README.md's demo table differs from the module's output; run scripts/readme-table.sh" >&2
    diff <(printf '%s\n' "$current") <(printf '%s\n' "$block") >&2 || true
    exit 1
  fi
  echo "README table matches the module"
  exit 0
fi
awk -v block="$block" '
  /<!-- demo-table:start -->/ { print block; skip = 1; next }
  /<!-- demo-table:end -->/ { skip = 0; next }
  !skip { print }' "$readme" >"$readme.new"
mv "$readme.new" "$readme"
