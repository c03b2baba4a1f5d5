#!/bin/sh
# The linker launcher of pulvane_split_symbols (cmake/reproducible.cmake): runs the link command,
# then moves the binary's debug sections and symbols into <binary>.debug and leaves a GNU debug
# link to it in the binary.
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
SOURCE_DATE_EPOCH=0 "$objcopy" --strip-all --add-gnu-debuglink="$output.debug" "$output"
