#!/bin/sh
# Fails when the converter's block routines can reach a function of another library (the C
# runtime's allocation, locks or output among them): a block must cost the module's own code
# and the host's callback only. Starts from Module::ConvertBlock and from every routine a kernel
# choice can point at (pulvane::block_scan_detail, pulvane::avx2), follows every direct call and
# jump, and fails on an import: a "name@plt" natively, a function that is one indirect jump
# through the import table in a DLL. (Indirect calls are the host's callback and the kernels'
# routines, which are start points themselves.)
#   check_block_path_calls.sh OBJDUMP LIBRARY
set -eu
objdump=$1
library=$2
"$objdump" -d -C --no-show-raw-insn "$library" | awk '
    function is_root(name) {
        return name ~ /^Module::ConvertBlock\(/ || name ~ /^pulvane::block_scan_detail::/ ||
               name ~ /^pulvane::avx2::/
    }
    /^[0-9a-f]+ <.*>:$/ {
        current = substr($0, index($0, "<") + 1)
        current = substr(current, 1, length(current) - 2)
        first[current] = ""
        if (is_root(current)) { roots[current] = 1 }
        next
    }
    /^ *[0-9a-f]+:\t/ && current != "" {
        split($0, fields, "\t")
        instruction = fields[2]
        if (first[current] == "") { first[current] = instruction }
        if (instruction ~ /^(call|jmp|j[a-z]+) +[0-9a-f]+ </) {
            target = substr(instruction, index(instruction, "<") + 1)
            sub(/(\+0x[0-9a-f]+)?>$/, "", target)
            if (target != current) { calls[current, ++count[current]] = target }
        }
    }
    function is_import(name) {
        return name ~ /@plt$/ || first[name] ~ /^jmp +\*0x[0-9a-f]+$/
    }
    function visit(name, from,    i) {
        if (name in seen) { return }
        seen[name] = 1
        if (is_import(name)) {
            print "the block path reaches " name " (from " from ")"
            found = 1
            return
        }
        for (i = 1; i <= count[name]; ++i) { visit(calls[name, i], name) }
    }
    END {
        for (r in roots) { ++root_count; visit(r, "a start point") }
        if (root_count == 0) { print "no block routine found in the library"; exit 1 }
        if (!("Module::ConvertBlock(int, int)" in roots)) {
            print "Module::ConvertBlock not found in the library"; exit 1
        }
        exit found
    }'
