#!/bin/sh
# Runs the linux32 build's verify_conversion from a win32 test: BIN ARGS...
# Skips (77) when the linux32 build is not there: its reference needs MPFR, which the Windows
# build has not.
bin=$1
shift
if [ ! -x "$bin/verify_conversion" ] || [ ! -f "$bin/Module.so" ]; then
  echo "skipped: build the linux32 preset first ($bin/verify_conversion is missing)"
  exit 77
fi
exec "$bin/verify_conversion" "$@"
