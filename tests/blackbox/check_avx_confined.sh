#!/bin/sh
# Fails when a module library holds AVX (VEX-encoded) instructions outside the AVX2 kernel's
# functions (namespace pulvane::avx2), which run only after the processor check chose them: on a
# processor with SSE2 alone, the rest of the library must run. A function is the kernel's when its
# demangled name (after a return type, for templates) is in pulvane::avx2.
#   check_avx_confined.sh OBJDUMP LIBRARY
set -eu
objdump=$1
library=$2
"$objdump" -d -C --no-show-raw-insn "$library" | awk '
    /^[0-9a-f]+ <.*>:$/ { function_name = $0; next }
    /^ *[0-9a-f]+:\t/ {
        split($0, fields, "\t")
        mnemonic = fields[2]
        sub(/ .*/, "", mnemonic)
        if (mnemonic ~ /^v/ && function_name !~ /[< ]pulvane::avx2::/) {
            print "AVX outside the AVX2 kernel: " function_name ": " $0
            found = 1
        }
        if (function_name ~ /[< ]pulvane::avx2::/ && mnemonic ~ /^v/) {
            kernel = 1
        }
    }
    END {
        if (!kernel) { print "no AVX2 kernel found in the library"; exit 1 }
        exit found
    }'
