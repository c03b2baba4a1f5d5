#!/bin/sh
# The linker launcher of pulvane_split_symbols (cmake/reproducible.cmake): runs the link command,
# then copies the binary's debug sections and symbols into <binary>.debug, removes the debug
# sections from the binary and leaves a GNU debug link to the .debug file in their place.
# Usage: link_and_split_symbols.sh OBJCOPY LINK-COMMAND...
set -eu
objcopy=$1
shift
"$@"
output=
previous=
for argument in "$@"; do
  [ "$previous" != -o ] || output=$argument
  previous=$argument
done
if [ -z "$output" ]; then
  echo "$0: the link command names no output (-o FILE)" >&2
  exit 1
fi
# objcopy writes a new PE time stamp, the time of day unless SOURCE_DATE_EPOCH says otherwise:
# 0, as the linker left it (-Wl,--no-insert-timestamp).
SOURCE_DATE_EPOCH=0 "$objcopy" --only-keep-debug "$output" "$output.debug"
# The symbol table stays: the tests read the shipped code by its function names, and a debugger
# or Wine's crash report names functions even without the .debug file.
SOURCE_DATE_EPOCH=0 "$objcopy" --strip-debug --add-gnu-debuglink="$output.debug" "$output"
