# modhost validate on the real module and on each broken one: the catalogue's verdicts, the
# faults each check is meant to catch, heap memory a module never wrote, the reports a crash
# leaves, and the replay hint.

# The number of checks in the catalogue, as a summary line counts them.
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/modhost/validate/checks.cpp catalogue_rows REGEX "checks::Check[A-Za-z]+}")
list(LENGTH catalogue_rows check_count)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tools/modhost/validate/checks.cpp)

# The real module keeps the contract; so does the broken module built without a fault.
# The converter is held to no NaN at any output. Without --seed the seed is a fixed one, printed.
modhost_expect(validate-module 0 "no NaN at any output.*SUCCESS: ${check_count} checks"
  ARGS validate ${module} --timeout 120 --strict-nan)
modhost_expect(validate-faultless 0 "seed 1, .*SUCCESS: ${check_count} checks" ARGS validate ${broken}/none${suffix})

# Modules that keep the contract in ways the converter does not must pass every check: status
# reported only when it changes, stamped where the output settles inside a piece, an event of
# the module's own keeping MOD_IS_IDLE at 0, 300 pins, realloc at MOD_OPEN, and a two-input
# slew limiter written on the framework.
foreach(legal legal-report-on-change legal-stamp-in-piece legal-own-event legal-many-pins
        legal-realloc-at-open slew-limiter)
  modhost_expect(passes-${legal} 0 "SUCCESS: ${check_count} checks" REJECT "FAILED"
    ARGS validate ${broken}/${legal}${suffix})
endforeach()

# A module whose main answers null is hosted by no check, and none of them passes.
modhost_expect(hosted-nothing 1
  "exports [.]+ FAILED[^\n]*\n    main returned null for 2 of the 2 instances.*FAILURE: ${check_count} checks, 0 passed"
  ARGS validate ${broken}/null-main${suffix})

# Each fault, and the check meant to catch it: fault, check, exit code, what the report says.
set(fault_table
  "bad-descriptor|descriptor|1|offset 40 is 0x00000000"
  "unknown-opcode-answers|unknown-opcodes|1|opcode 11 answered 1"
  "pin-gap|pin-enumeration|1|index 3 answered 1 although the run of pins ends at 2 \\(a gap\\)"
  "pin-overwrite|pin-enumeration|1|past the four fields"
  "request-outside|host-requests|1|came during MOD_DESCRIBE_MODULE"
  "request-in-main|host-requests|1|HOST_GET_SAMPLE_CLOCK [^\n]* came during main"
  "option-non-zero|host-requests|1|passed option 1 \\(0x3F800000\\), not 0.0"
  "unknown-request|host-requests|1|host opcode 99 [^\n]* is no known host opcode"
  "status-stamp|block-splitting|1|random pieces: status reports differ"
  "stamp-before-block|host-requests|1|reported for sample [0-9]+, 40,000 frames before the block's start"
  "write-outside|buffer-integrity|1|wrote outside the block on output pin 1 \"Pitch\" at buffer index [0-9]+ \\(1 past its last frame\\)"
  "write-input|buffer-integrity|1|wrote to input pin 0 \"Time\""
  "pass-past-end|buffer-integrity|1|wrote outside the block on output pin 1 \"Pitch\" at buffer index [0-9]+ \\(1 past its last frame\\)"
  "split-dependent|block-splitting|1|random pieces: output pin 1 \"Pitch\" differs at sample"
  "nan-output|output-sanity|1|inputs streaming: output pin 1 \"Pitch\" is NaN at sample [0-9]+. the inputs there: input pin 0 \"Time\": values [^\n]* -1 at samples"
  "fp-in-main|output-sanity|1|changed the floating-point control state in main \\(MXCSR 0x00001F80 became 0x00009F80: flush-to-zero set\\)"
  "forgot-open|random-events|1|likely cause: the pin array was never built.*printed \"Assertion failed: m_pins != 0[^\n]*\" \\([0-9,]+ times\\)"
  "shared-buffer|many-instances|1|rendered alone and interleaved: output pin 1 \"Pitch\" differs"
  "shared-status|many-instances|1|rendered alone and interleaved: status reports differ"
  "shared-filter|threads|1|on 4 threads at once: output pin 1 \"Pitch\" differs"
  "crash-on-one-frame|block-sizes|2|block-sizes [.]+ CRASHED"
  "hang-at-rate|sample-rates|2|sample-rates [.]+ TIMED OUT"
  "idle-lies|random-events|1|MOD_IS_IDLE answered 1 with an event queued"
  "second-open-ignored|second-open|1|a second MOD_OPEN .*status reports differ"
  "resume-ignored|resume-after-pause|1|due during the pause, should act at [0-9]+ .*status reports differ"
  "no-main|exports|1|exports [.]+ FAILED.*no entry.*exported under the plain name main: write SE_MODULE_ENTRY"
  "alloc-in-process|no-allocation|1|no-allocation [.]+ FAILED[^\n]*\n    ProcessEntry called [A-Za-z_]+ \\(heap allocation\\)"
  "shared-runtime|no-allocation|1|ProcessEntry called [A-Za-z_]+ \\(heap allocation\\)"
  "queue-from-block|no-allocation|1|queuing an event from a block routine allocates a queue node"
  "leak-on-close|open-close-cycles|1|1 allocation per open/close cycle was not released \\(per stretch of 125 cycles: 125, 125, 125, 125\\)"
  "gate-private-opcode|unknown-opcodes|1|before MOD_OPEN: after unknown opcodes MOD_IS_IDLE answers 0, where it answered 1")
if(NOT allocations_countable)
  list(FILTER fault_table EXCLUDE REGEX
    "^(alloc-in-process|leak-on-close|shared-runtime|queue-from-block)[|]")
endif()
foreach(row IN LISTS fault_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 fault)
  list(GET fields 1 check)
  list(GET fields 2 code)
  list(GET fields 3 regex)
  # Only the hanging module waits for its timeout; the others get room for a loaded machine.
  set(timeout 60)
  if(fault STREQUAL "hang-at-rate")
    set(timeout 3)
  elseif(fault STREQUAL "forgot-open" AND WIN32)
    # Its framework reports a violated requirement in every block, 358,512 in this check, each
    # also to the debugger: under Wine an exception and a round trip to the server that all
    # Wine processes share (about 12 us a report alone). 17 s on an idle machine, over 60 s
    # with the suite running beside it.
    set(timeout 300)
  endif()
  modhost_expect(catches-${fault} ${code} "FAILURE.*${regex}|${regex}.*FAILURE"
    ARGS validate ${broken}/${fault}${suffix} --check ${check} --timeout ${timeout} --seed 7)
endforeach()
# Gates on the framework that keep the contract in ways the converter does not pass every check:
# an event of their own queued in MOD_OPEN (MOD_IS_IDLE answers 0 right after it) or in
# MOD_RESUME (due at once, beside the host's events of that sample), a line printed in MOD_OPEN
# and a table built on first use (kept, but made once: noted, not failed as a leak). So does a
# module whose block routine queues an event of its own into a queue of fixed size.
foreach(legal gate-warm-up-at-open gate-warm-up-at-resume gate-prints-at-open
        gate-table-on-first-use block-reminder)
  modhost_expect(passes-${legal} 0 "SUCCESS: ${check_count} checks" REJECT "FAILED"
    ARGS validate ${broken}/${legal}${suffix})
endforeach()
if(allocations_countable AND NOT WIN32)
  # Natively every allocation is counted, the C runtime's too: what the module made once is
  # told apart from a leak.
  modhost_expect(kept-once-not-leaked 0
    "open-close-cycles [.]+ PASSED[^\n]*\n    1 allocation made during 500 open/close cycles was kept \\(per stretch of 125 cycles: 1, 0, 0, 0\\), but they do not grow"
    ARGS validate ${broken}/gate-table-on-first-use${suffix} --check open-close-cycles)
endif()
if(WIN32 AND TARGET broken_shared-runtime)
  # Its C++ runtime DLLs lie beside it; run from there, they are found whatever the loader's
  # search order.
  set_tests_properties(modhost.catches-shared-runtime PROPERTIES WORKING_DIRECTORY ${broken})
endif()

# Heap memory a module never wrote (heap_module.cpp), wherever a comparison of renderings
# fails: smoothers that never set their level (a member of the module object), the level of
# their state made with new, or the flag that says their status was reported, or that read the
# part by which realloc grew their delay line, are told so, with the pin and the sample, in
# place of differences that point at shared state. The comparing checks fill each side's new
# heap blocks with a pattern of its own, so every one of them fails such a module in both
# builds, whatever the heap's layout. One whose instances share their level keeps the findings
# of shared state, its heap memory all zeroed by calloc and HeapAlloc or written and kept
# through realloc; without the shared level it passes every check, as does one whose state is
# zeroed by value-initialisation (new Smoothing()) where the mistake leaves it unset.
# module | checks (joined by "^") | what the finding says after "never wrote: in ..., "
set(heap_every_check many-instances^threads^second-open^block-splitting^sleep-honoured)
set(heap_table
  "heap-unset-member|many-instances^threads^block-splitting^sleep-honoured|output pin 1 \"Out\" at sample [0-9]+ is [^\n]* with every new heap block filled with 0x00 [(]in two runs alike[)] and [^\n]* with 0x40"
  "heap-unset-reported|many-instances^threads^block-splitting^sleep-honoured|its status reports differ from report 0 [(]pin 1, sample 0[)] on, between every new heap block filled with 0x00 [(]in two runs alike[)] and with 0x40"
  # The delay line's first 16 values, kept through realloc, are never filled: the tail is.
  "heap-uncleared-tail|${heap_every_check}|output pin 1 \"Out\" at sample 1[6-9] is "
  "heap-unset-new-state|${heap_every_check}|output pin 1 \"Out\" at sample 0 is ")
if(NOT allocations_countable)
  set(heap_table)
endif()
foreach(row IN LISTS heap_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 heap_module)
  list(GET fields 1 heap_checks)
  list(GET fields 2 regex)
  string(REPLACE "^" ";" heap_checks "${heap_checks}")
  foreach(check IN LISTS heap_checks)
    # What it never wrote may also hold the pattern of an unwritten output frame, and a NaN
    # carries it to the output: such frames are failures of their own, told before. Replay
    # files, rendered in fresh processes, would not show such a finding: none are offered.
    modhost_expect(heap-told-${heap_module}-${check} 1
      "${check} [.]+ FAILED[^\n]*\n(    [^\n]*unwritten[^\n]*\n)*    depends on heap memory it never wrote: in [^\n]*, ${regex}"
      REJECT "differs at sample|status reports differ [(]|replay files in"
      ARGS validate ${broken}/${heap_module}${suffix} --check ${check} --seed 7)
  endforeach()
endforeach()
# Their Open keeps the last session's level or reported flag: filled alike, the reopened
# instance still differs from a fresh one, and second-open keeps its finding.
if(allocations_countable)
  modhost_expect(heap-unset-member-reopen-kept 1 "second-open [.]+ FAILED[^\n]*\n    a second MOD_OPEN [^\n]*: output pin 1 \"Out\" differs at sample 0"
    REJECT "heap memory" ARGS validate ${broken}/heap-unset-member${suffix} --check second-open --seed 7)
  modhost_expect(heap-unset-reported-reopen-kept 1 "second-open [.]+ FAILED[^\n]*\n    a second MOD_OPEN [^\n]*: status reports differ [(]1 against 0"
    REJECT "heap memory" ARGS validate ${broken}/heap-unset-reported${suffix} --check second-open --seed 7)
endif()
foreach(check many-instances threads second-open block-splitting sleep-honoured)
  modhost_expect(heap-shared-kept-${check} 1 "${check} [.]+ FAILED[^\n]*\n    [^\n]*: output pin 1 \"Out\" differs at sample"
    REJECT "heap memory" ARGS validate ${broken}/heap-shared-level${suffix} --check ${check} --seed 7)
endforeach()
foreach(legal heap-zeroed-and-grown heap-value-initialised)
  modhost_expect(passes-${legal} 0 "SUCCESS: ${check_count} checks" REJECT "FAILED"
    ARGS validate ${broken}/${legal}${suffix})
endforeach()

# Passing a NaN input through is no fault of a module other than the converter: a NaN is judged
# only where every input was finite and within 1e6 over the recent past.
modhost_expect(nan-passthrough-accepted 0 "output-sanity [.]+ PASSED.*NaN at the output is judged only where every input was finite"
  ARGS validate ${broken}/nan-passthrough${suffix} --check output-sanity)
modhost_expect(nan-passthrough-strict 1 "output-sanity [.]+ FAILED.*is NaN at sample"
  ARGS validate ${broken}/nan-passthrough${suffix} --check output-sanity --strict-nan)

# A check named twice runs once, in the place it was first named.
modhost_expect(check-named-twice 0 "\nexports [.]+ PASSED[^\n]*\nblock-sizes [.]+ PASSED[^\n]*\nSUCCESS: 2 checks, 2 passed"
  ARGS validate ${module} --check exports --check block-sizes --check exports)

# A crash still leaves complete reports, and the summary names it.
modhost_expect(json-report 2 "FAILURE: 2 checks, 1 passed, 0 failed, 1 crashed"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/crash.json
  FILE_REGEX "\"name\": \"block-sizes\",[ \n]*\"outcome\": \"CRASHED\".*\"finished\": true,[ \n]*\"success\": false"
  ARGS validate ${broken}/crash-on-one-frame${suffix} --check exports --check block-sizes
       --json ${CMAKE_CURRENT_BINARY_DIR}/crash.json)
modhost_expect(junit-report 2 "CRASHED"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/crash.xml
  FILE_REGEX "<testcase classname=\"modhost\" name=\"block-sizes\"[^>]*>[^<]*<error message=\"CRASHED: "
  ARGS validate ${broken}/crash-on-one-frame${suffix} --check block-sizes
       --junit ${CMAKE_CURRENT_BINARY_DIR}/crash.xml)
modhost_expect(json-lines 2 "{\"name\":\"block-sizes\",\"outcome\":\"CRASHED\",[^\n]*}\n{\"passed\":0,\"failed\":0,\"crashed\":1,[^\n]*\"success\":false}"
  ARGS validate ${broken}/crash-on-one-frame${suffix} --check block-sizes --json)
# A replay in-process runs the same check with the same seed.
modhost_expect(replay-in-process 1 "in this process.*status reports differ"
  ARGS validate ${broken}/second-open-ignored${suffix} --check second-open --seed 12
       --in-process)

# The replay hint prints one command per failed check, which runs as printed (pasted into sh
# natively, a batch file on Windows) and fails again in this process: the check's name, the
# seed, --strict-nan, --strict and --host-delivered when given, and a library path the shell
# must have quoted.
# name | library | copy's file name | options (words joined by "^") | what the replay prints
set(replay_table
  "quoted-path|${broken}/gate-private-opcode${suffix}|gate${suffix}|--check^exports^--check^unknown-opcodes^--seed^5|unknown-opcodes [.]+ FAILED"
  "strict-nan|${broken}/nan-passthrough${suffix}|nan${suffix}|--check^output-sanity^--strict-nan|output-sanity [.]+ FAILED"
  "strict|${broken}/subnormal-tail${suffix}|tail${suffix}|--check^output-sanity^--strict|output-sanity [.]+ FAILED")
if(WIN32)
  set(replay_shell -DSHELL=cmd "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(replay_shell -DSHELL=sh)
  # A DLL through the native program's Wine path: the command is the native program's.
  list(APPEND replay_table
    "wine|${PULVANE_SIBLING_BUILD}/bin/broken/gate-private-opcode.dll|gate.dll|--check^unknown-opcodes|unknown-opcodes [.]+ FAILED")
endif()
foreach(row IN LISTS replay_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 file_name)
  list(GET fields 3 options)
  list(GET fields 4 regex)
  string(REPLACE "^" ";" options "${options}")
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/replay-${name}/it's a folder/${file_name}")
  string(REPLACE ";" "^^" command "${modhost};validate;${copy};${options}")
  add_test(NAME modhost.replay-${name}
    COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${command}" "-DLIBRARY=${library}" "-DCOPY=${copy}"
            "-DREQUIRE=${library}" -DEXPECT_REPLAYS=1 "-DEXPECT_REGEX=${regex}"
            "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/replay-${name}" ${replay_shell}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/replay.cmake)
  set_tests_properties(modhost.replay-${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endforeach()
