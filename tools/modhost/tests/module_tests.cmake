# The test modules written as authors would: timers, sleep and status promises, crash reports,
# realtime safety, warnings in the reports, and non-audio and extra pins.

# A module with a timer of its own, its ticks queued while it processes (timer_module.cpp): with
# a reserve of queue nodes it passes every check; the same module without one allocates a node
# for each tick, which no-allocation names.
modhost_expect(passes-timer-reserved 0 "realtime-safety [.]+ (PASSED|SKIPPED).*SUCCESS: ${check_count} checks"
  REJECT "FAILED" ARGS validate ${broken}/timer-reserved${suffix})
if(allocations_countable)
  modhost_expect(catches-timer-unreserved 1
    "no-allocation [.]+ FAILED.*the module queued an event of its own meanwhile, and queuing an event from a block routine allocates a queue node.*FAILURE"
    ARGS validate ${broken}/timer-unreserved${suffix} --check no-allocation --seed 7)
endif()

# Sleep honoured and status reports held to the output. `run` pauses the converter where it
# asks to sleep and renders the CSV of a host that calls every block (modhost.sleep). Modules
# that keep their promises pass every check, the lag that sleeps once settled having slept; the
# two mistakes fail the check meant for them; an output never reported gets a note, no failure.
add_executable(modhost_sleep_tests sleep_test.cpp)
target_link_libraries(modhost_sleep_tests PRIVATE modhost_lib modhost_call_monitor header_libraries
  GTest::gtest_main)
target_compile_definitions(modhost_sleep_tests PRIVATE MODULE_LIBRARY="$<TARGET_FILE:Module>")
add_dependencies(modhost_sleep_tests Module)
add_test(NAME modhost.sleep COMMAND modhost_sleep_tests)
foreach(legal lag-sleeps-settled sine-never-sleeps lag-settles-unreported gated-ramp sample-hold
    clock-divider lag-asks-before-events envelope-sleeps-held)
  modhost_expect(passes-${legal} 0 "SUCCESS: ${check_count} checks" REJECT "FAILED"
    ARGS validate ${broken}/${legal}${suffix})
endforeach()
# An envelope follower that sleeps on silence while its input streams misses the sound that
# follows it unannounced: the default set's first session has that (no --seed).
modhost_expect(catches-envelope-sleeps-at-zero 1
  "sleep-honoured [.]+ FAILED[^\n]*\n    seed 1: asked to sleep in the block of samples [0-9]+[.][.][0-9]+ [^\n]*, but output pin 1 \"Envelope\" changed at sample 4096 from 0 [^\n]* without a new event"
  ARGS validate ${broken}/envelope-sleeps-at-zero${suffix} --check sleep-honoured)
# Test name | module | check | exit code | what the report says.
set(promise_table
  "slept-lag-sleeps-settled|${broken}/lag-sleeps-settled${suffix}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    [1-9][0-9,]* pauses honoured in 8 sessions, [1-9][0-9,]* frames held"
  "slept-lag-settles-unreported|${broken}/lag-settles-unreported${suffix}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    [1-9][0-9,]* pauses honoured"
  "slept-module|${module}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    [1-9][0-9,]* pauses honoured"
  # Asks before a block's events and follows them: those requests are not acted on, but noted.
  "queued-lag-asks-before-events|${broken}/lag-asks-before-events${suffix}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    [1-9][0-9,]* pauses honoured[^\n]*\n    seed [0-9]+, block from sample [0-9]+: asked to sleep while the event at sample [0-9]+ was still queued: a host that looks at the queue only at the block's end would pause it there \\([0-9,]+ such requests? in 8 sessions, not acted on\\)"
  "never-slept-sine-never-sleeps|${broken}/sine-never-sleeps${suffix}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    the module never asked to sleep"
  "catches-lag-sleeps-moving|${broken}/lag-sleeps-moving${suffix}|sleep-honoured|1|FAILED[^\n]*\n    seed [0-9]+: asked to sleep in the block of samples [0-9]+[.][.][0-9]+ \\(MOD_IS_IDLE then answered 1\\), but output pin 1 \"Out\" changed at sample [0-9]+ from [^\n]+ to [^\n]+ without a new event. a host that lets it sleep holds .*FAILURE"
  "catches-lag-reports-held|${broken}/lag-reports-held${suffix}|status-truth|1|FAILED[^\n]*\n    seed [0-9]+: output pin 1 \"Out\" reported PIN_[A-Z_]+ at sample [0-9]+, but it moved at sample [0-9]+ from [^\n]+ with no report in between [^\n]+: a module downstream, told it holds [^\n]+, misses [0-9,]+ changes .*FAILURE"
  # A ramp that moves only while its bool input is true: the sessions set it, as a host does.
  "slept-gated-ramp|${broken}/gated-ramp${suffix}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    [1-9][0-9,]* pauses honoured"
  "catches-gated-ramp-sleeps-running|${broken}/gated-ramp-sleeps-running${suffix}|sleep-honoured|1|FAILED[^\n]*\n    seed [0-9]+: asked to sleep in the block of samples [0-9]+[.][.][0-9]+ \\(MOD_IS_IDLE then answered 1\\), but output pin 1 \"Out\" changed at sample [0-9]+ from [^\n]+ to [^\n]+ without a new event.*FAILURE"
  "catches-gated-ramp-reports-static|${broken}/gated-ramp-reports-static${suffix}|status-truth|1|FAILED[^\n]*\n    seed [0-9]+: output pin 1 \"Out\" reported PIN_STATIC at sample [0-9]+, but it moved at sample [0-9]+ from [^\n]+ with no report in between .*FAILURE"
  # Mistakes that show only with signed inputs crossing zero, each input with its own signal and
  # status timeline: a sample-and-hold that reports its output with In's status while Trigger
  # streams, one whose shaping takes the square root of a negative held value or divides a held
  # 0 by itself, and a clock divider that asks to sleep while its clock streams. A finding names
  # what each input had there.
  "catches-sample-hold-reports-in|${broken}/sample-hold-reports-in${suffix}|status-truth|1|FAILED[^\n]*\n    seed [0-9]+: output pin 2 \"Out\" reported PIN_STATIC at sample [0-9]+, but it moved at sample [0-9]+ from [^\n]+ with no report in between [^\n]+. the inputs there: input pin 0 \"In\": [^;]*[(][os][nt][ea][^;]*. input pin 1 \"Trigger\": [^\n]*[(]streaming since sample .*FAILURE"
  "catches-sample-hold-sqrt|${broken}/sample-hold-sqrt${suffix}|output-sanity|1|FAILED[^\n]*\n    seed [0-9]+: output pin 2 \"Out\" is NaN at sample [0-9]+. the inputs there: input pin 0 \"In\": [^;]* -[0-9.e+]+ at samples [0-9.]+. input pin 1 \"Trigger\": .*FAILURE"
  "catches-sample-hold-sign|${broken}/sample-hold-sign${suffix}|output-sanity|1|FAILED[^\n]*\n    special values, inputs streaming: output pin 2 \"Out\" is NaN at sample [0-9]+. the inputs there: input pin 0 \"In\": values?[^;]* -?0 at samples? [0-9.]+. input pin 1 \"Trigger\": .*FAILURE"
  "slept-clock-divider|${broken}/clock-divider${suffix}|sleep-honoured|0|sleep-honoured [.]+ PASSED[^\n]*\n    [1-9][0-9,]* pauses honoured"
  "catches-clock-divider-sleeps-streaming|${broken}/clock-divider-sleeps-streaming${suffix}|sleep-honoured|1|FAILED[^\n]*\n    seed [0-9]+: asked to sleep in the block of samples [0-9]+[.][.][0-9]+ \\(MOD_IS_IDLE then answered 1\\), but output pin 1 \"Out\" changed at sample [0-9]+ from [^\n]+ without a new event[^\n]*. the inputs there: input pin 0 \"Clock\": [^\n]*[(]streaming since sample .*FAILURE")
if(TARGET Gain)
  list(APPEND promise_table
    "unreported-noted-gain|$<TARGET_FILE:Gain>|status-truth|0|status-truth [.]+ PASSED[^\n]*\n    output pin 1 \"Out\" changes \\(first at sample [0-9]+, seed 7\\) but its status is never reported")
endif()
foreach(row IN LISTS promise_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 check)
  list(GET fields 3 code)
  list(GET fields 4 regex)
  modhost_expect(${name} ${code} "${regex}" ARGS validate ${library} --check ${check} --seed 7)
endforeach()
# --no-sleep processes every block, also through the native program's Wine path. The host asks
# MOD_IS_IDLE inside a sleep request (the log's row after it, with the answer).
set(static_session --input 0.1 --hold 2000 --status static --log -)
modhost_expect(run-no-sleep 0 ",process,0,256,0,0,host,1280,1280\n" REJECT ",pause,"
  ARGS run ${module} ${static_session} --no-sleep --output ${CMAKE_CURRENT_BINARY_DIR}/awake.csv)
modhost_expect(run-sleeps 0 "10,HOST_REQUEST_SLEEP,0,0,0,0,process,0,0\n10,MOD_IS_IDLE,0,1,0,0,host,0,0\n,pause,0,1744,0,0,host,256,256\n1,MOD_CLOSE"
  ARGS run ${module} ${static_session} --output ${CMAKE_CURRENT_BINARY_DIR}/asleep.csv)
if(NOT WIN32)
  modhost_expect(wine-run-no-sleep 0 ",process,0,256,0,0,host,1280,1280\n" REJECT ",pause,"
    REQUIRE ${windows_module_dll}
    ARGS run ${windows_module_dll} ${static_session} --no-sleep --output ${CMAKE_CURRENT_BINARY_DIR}/wine-awake.csv)
endif()

# A crash keeps the module's last report, and its likely cause fits where it crashed: a pin used
# in a call that may come before MOD_OPEN, an Open that uses a pin before the framework's Open,
# an Open that never builds the pins, and a report of the module's own before a crash (no cause
# is guessed there), and a C++ exception let out of the block routine, which ends the process in
# that call as a host's would end (natively it must not reach modhost's own handlers). Fault |
# what the report says after the CRASHED line | what it must not say.
set(assertion "reported last \"Assertion failed: m_pins != 0, file se_sdk.SEModule_base, line [0-9]+\"")
set(crash_report_table
  "pin-before-open|crashed in MOD_SET_SAMPLE_RATE: [^\n]*\n    the framework inside the module ${assertion}\n    likely cause: the module used a pin \\(GetPin\\) in MOD_SET_SAMPLE_RATE, before MOD_OPEN built the pin array|never built"
  "pin-in-open-first|crashed in MOD_OPEN: [^\n]*\n    the framework inside the module ${assertion}\n    likely cause: the module's Open used a pin \\(GetPin\\) before the framework's Open built the pin array|never built"
  "open-never-built|crashed in process \\(audio given for samples [0-9.]+: input pin 0 [^\n]*\\): [^\n]*\n    the framework inside the module ${assertion}\n    likely cause: the pin array was never built: the module's MOD_OPEN does not run the framework's Open|before MOD_OPEN built"
  "prints-then-crash|crashed in process \\(audio given for samples [0-9.]+: input pin 0 [^\n]*\\): [^\n]*\n    the module printed last \"crash-report module: table index [0-9]+ out of range\"|likely cause"
  "throws-in-block|crashed in process \\(audio given for samples [0-9.]+: input pin 0 [^\n]*\\): [^\n]*[Aa]bort|environment")
if(NOT crashes_reach_modhost)
  set(crash_report_table)
endif()
foreach(row IN LISTS crash_report_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 fault)
  list(GET fields 1 regex)
  list(GET fields 2 reject)
  modhost_expect(crash-report-${fault} 2 "block-sizes [.]+ CRASHED[^\n]*\n    the child process ${regex}"
    REJECT "${reject}" ARGS validate ${broken}/${fault}${suffix} --check block-sizes --seed 7)
endforeach()

# realtime-safety: each way of waiting for the system in a process call, and where it happened.
# What the Windows build sees differs where its statically linked runtime waits or locks
# without a watched call: an uncontended std::mutex shows only by the allocation of its first
# use, a sleep as the runtime's wait on its own event, a printf as MinGW's character output.
# variant | check | exit code | what the report says natively | and on Windows
set(realtime_call "ProcessEntry called [A-Za-z_]+")
set(realtime_table
  "sleep|realtime-safety|1|${realtime_call} \\(wait or sleep\\) [0-9]+ times in [0-9]+ of [0-9]+ process calls, the first in the block at sample 0 [^\n]*in the block routine|same"
  "wait-event|realtime-safety|1|pthread_cond_[a-z]+ \\(wait or sleep\\)[^\n]*in the block routine.*pthread_mutex_lock \\(lock\\)|WaitForSingleObject \\(wait or sleep\\)"
  "lock|realtime-safety|1|pthread_mutex_lock \\(lock\\) [0-9]+ times in [0-9]+ of [0-9]+ process calls[^\n]*in the block routine|malloc \\(heap allocation\\) 1 time in 1 of [0-9]+ process calls, the first in the block at sample 0 [^\n]*in the block routine"
  "lock-in-handler|realtime-safety|1|pthread_mutex_lock \\(lock\\) [0-9]+ times in [0-9]+ of [0-9]+ process calls[^\n]*only in process calls that handled events[^\n]*the first handled EVENT_PIN_STATUS PIN_[A-Z_]+ for input pin 0 \"In\" at sample 256|malloc \\(heap allocation\\) 1 time[^\n]*only in process calls that handled events"
  "file-write|realtime-safety|1|fopen \\(file, console or pipe I/O\\).*fwrite \\(file, console or pipe I/O\\)|same"
  "console-print|realtime-safety|1|printf \\(file, console or pipe I/O\\)|fputc \\(file, console or pipe I/O\\)"
  "thread-start|realtime-safety|1|pthread_create \\(thread start\\) 1 time in 1 of [0-9]+ process calls, the first in the block at sample 0 \\(256 frames, seed 7\\), in the block routine|_beginthreadex \\(thread start\\) 1 time in 1 of"
  "subnormal-tail|output-sanity|0|output-sanity [.]+ PASSED.*warning: output pin 1 \"Out\": [0-9,]+ subnormal samples for inputs that hold none [^\n]*the first at sample [0-9]+: [^\n]*[(]a failure with --strict[)].*SUCCESS: 1 checks, 1 passed[^\n]*, 1 warning\n|same"
  "subnormal-tail|output-sanity --strict|1|output-sanity [.]+ FAILED[^\n]*\n    output pin 1 \"Out\": [0-9,]+ subnormal samples|same"
  # --strict holds NaN outputs to --strict-nan as well.
  "nan-passthrough|output-sanity --strict|1|output-sanity [.]+ FAILED.*is NaN at sample|same"
  # The framework's report of a violated requirement fails the check by itself; its output is
  # not the module's I/O.
  "forgot-open|realtime-safety|1|realtime-safety [.]+ FAILED[^\n]*\n    the framework inside the module reported|same")
if(allocations_countable)
  foreach(row IN LISTS realtime_table)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 variant)
    list(GET fields 1 checks)
    list(GET fields 2 code)
    list(GET fields 3 regex)
    list(GET fields 4 windows_regex)
    if(WIN32 AND NOT windows_regex STREQUAL "same")
      set(regex "${windows_regex}")
    endif()
    string(REPLACE " " ";" options "${checks}")
    list(POP_FRONT options check)
    string(REPLACE " " "" name "${variant}${options}")
    set(reject)
    if(variant STREQUAL "forgot-open")
      set(reject REJECT "ProcessEntry called")
    endif()
    modhost_expect(realtime-${name}-${check} ${code} "${regex}" ${reject}
      ARGS validate ${broken}/${variant}${suffix} --check ${check} ${options} --seed 7)
  endforeach()
  # A block routine that counts with a lock-free atomic, and a module that does all of the
  # above in MOD_OPEN and MOD_CLOSE, keep the whole contract.
  foreach(legal legal-atomic-counter legal-all-at-open)
    modhost_expect(passes-${legal} 0 "realtime-safety [.]+ PASSED.*SUCCESS: ${check_count} checks"
      REJECT "FAILED|warning" ARGS validate ${broken}/${legal}${suffix})
  endforeach()
  # The same findings whether the check runs in a child process or in this one.
  if(NOT WIN32)
    set(windows_broken ${PULVANE_SIBLING_BUILD}/bin/broken)
    foreach(library ${broken}/file-write.so ${windows_broken}/file-write.dll)
      get_filename_component(kind ${library} EXT)
      string(REPLACE "." "" kind ${kind})
      set(run "$<TARGET_FILE:modhost> validate ${library} --check realtime-safety --seed 3")
      modhost_expect(realtime-in-process-agrees-${kind} 0 "^agree\n$" REQUIRE ${library}
        PROGRAM sh ARGS -c "child=$(${run} | grep ProcessEntry) && here=$(${run} --in-process | grep ProcessEntry) && test -n \"$child\" && test \"$child\" = \"$here\" && echo agree")
    endforeach()
  endif()
endif()

# Warnings reach the reports as such: JSON per check and in the summary, JUnit beside a passed
# test case.
modhost_expect(warning-json 0 "1 warning"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/warning.json
  FILE_REGEX "\"outcome\": \"PASSED\",[^}]*\"warnings\": \\[[ \n]*\"output pin 1 [^]]*subnormal samples.*\"summary\": {[^}]*\"warnings\": 1,"
  ARGS validate ${broken}/subnormal-tail${suffix} --check output-sanity
       --json ${CMAKE_CURRENT_BINARY_DIR}/warning.json)
modhost_expect(warning-junit 0 "1 warning"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/warning.xml
  FILE_REGEX "failures=\"0\".*<testcase classname=\"modhost\" name=\"output-sanity\" time=\"[0-9.]+\">[ \n]*<system-out>warning: output pin 1 &quot;Out&quot;: [0-9,]+ subnormal samples"
  ARGS validate ${broken}/subnormal-tail${suffix} --check output-sanity
       --junit ${CMAKE_CURRENT_BINARY_DIR}/warning.xml)
modhost_expect(warning-several 0 "  SUCCESS [^\n]*subnormal-tail${suffix}: 1 checks, 1 passed[^\n]*, 1 warning\n  SUCCESS [^\n]*none${suffix}: 1 checks, 1 passed[^\n]*skipped\nSUCCESS: 2 libraries"
  ARGS validate ${broken}/subnormal-tail${suffix} ${broken}/none${suffix} --check output-sanity)

# Non-audio and extra pins. A module with an input of every data type and non-audio outputs,
# and one whose extra pins are more level inputs, keep the contract (the first also when the
# host stores delivered values); a 16-bit divisor of 0, a bool that turns true, a table sized by
# a word, a per-pin table sized by the described pins and a report one past the pin count are
# caught, a crash with the values sent to the non-audio pins for that block (and a division, when
# a bool turns true, by a 16-bit value sent blocks before with the value that input still holds);
# so are a NaN from a negative 16-bit value, a hang on an odd word and a table grown by a word,
# each with the value; and a module with 16-bit inputs only whose MOD_RESUME leaves out the
# framework's, so a level due during a pause acts late.
foreach(legal every-type extra-levels quantiser)
  modhost_expect(passes-${legal} 0 "SUCCESS: ${check_count} checks" REJECT "FAILED|CRASHED"
    ARGS validate ${broken}/${legal}${suffix})
endforeach()
modhost_expect(passes-every-type-word32 0 "SUCCESS: ${check_count} checks" REJECT "FAILED|CRASHED"
  ARGS validate ${broken}/every-type${suffix} --host-delivered word32)
# run streams its events: a crash names the last value each non-audio input was sent blocks
# before, not the first.
modhost_expect(run-crash-names-the-value-still-held 2
  "still held from before it: 0 \\(0x00000000\\) to input pin 1 at sample 300;"
  ARGS run ${broken}/divides-when-muted${suffix} --input Divisor=5,0 --input Mute=0,0,0,1
    --input Signal=0.5 --hold 300 --output -)
# A host-delivered pin without a variable: nothing is stored through it, which run notes.
modhost_expect(passes-host-word-unbound 0 "SUCCESS: ${check_count} checks" REJECT "FAILED|CRASHED"
  ARGS validate ${broken}/host-word-unbound${suffix} --host-delivered word32)
modhost_expect(run-host-word-unbound 0 "\n0,0,0[.]5,[^\n]*,5,5,0[.]5,.*note: input pin 4 \"Host word\": its variable is null, so the delivered values were not stored \\(--host-delivered word32\\)"
  ARGS run ${broken}/host-word-unbound${suffix} --input Signal=0.5 --input "Host word=5" --hold 1
       --host-delivered word32)
set(nonaudio_table
  "divides-by-int16|random-events|2|random-events [.]+ CRASHED[^\n]*\n[^\n]*crashed in process \\(non-audio values sent for it: [^\n]*0 \\(0x00000000\\) to input pin 1 at sample 3893[^\n]*. audio given for samples [0-9]+[.][.][0-9]+: input pin 0 -?[0-9][^\n]* to [^\n]*, last [^\n]*\\): "
  "crashes-on-bool|random-events|2|random-events [.]+ CRASHED[^\n]*\n[^\n]*256 \\(0x00000100\\) to input pin 2 at sample 0"
  "sizes-table-by-word|random-events|2|random-events [.]+ CRASHED[^\n]*\n[^\n]*1931006164 \\(0x7318D0D4\\) to input pin 3 at sample 0"
  "levels-at-described|buffer-integrity|2|buffer-integrity [.]+ CRASHED"
  "reports-past-count|buffer-integrity|1|HOST_GET_PIN_COUNT 5, events on the extra pins\\): status 1 reported for pin 5 at sample [0-9]+, but the host keeps pins 0 to 4"
  "nan-on-negative-int16|output-sanity|1|is NaN at sample [0-9]+. the inputs there: [^\n]*. the last non-audio value sent before it: -[0-9]+ \\(0x[0-9A-F]+\\) to input pin 1 \"Divisor\""
  "hangs-on-odd-word|random-events|2|random-events [.]+ TIMED OUT[^\n]*\n[^\n]*it was in process \\(non-audio values [^\n]*556926869 \\(0x21320795\\) to input pin 3"
  "divides-when-muted|random-events|2|random-events [.]+ CRASHED[^\n]*\n[^\n]*crashed in process \\(non-audio values sent for it: [^\n]* to input pin 2 at sample [0-9]+[^\n]*. still held from before it: [^\n]*0 \\(0x00000000\\) to input pin 1 at sample [0-9]+|15"
  "levels-resume-stuck|resume-after-pause|1|output pin 0 \"Out\" differs at sample [0-9]+"
  "grows-table-by-word|no-allocation|1|ProcessEntry called [A-Za-z_]+ \\(heap allocation\\)[^\n]* value [0-9-]+ \\(0x[0-9A-F]+\\) for input pin 3 \"Slot\"")
if(NOT allocations_countable)
  list(FILTER nonaudio_table EXCLUDE REGEX "^grows-table-by-word[|]")
endif()
foreach(row IN LISTS nonaudio_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 fault)
  list(GET fields 1 check)
  list(GET fields 2 code)
  list(GET fields 3 regex)
  set(seed 7)
  list(LENGTH fields count)
  if(count GREATER 4)
    list(GET fields 4 seed)  # a seed whose crash shows what the row is about
  endif()
  set(timeout 60)
  if(fault STREQUAL "hangs-on-odd-word")
    set(timeout 3)  # it never returns: its time-out is the test
  endif()
  modhost_expect(catches-${fault} ${code} "${regex}.*FAILURE"
    ARGS validate ${broken}/${fault}${suffix} --check ${check} --timeout ${timeout} --seed ${seed})
endforeach()
# Non-audio outputs held to their reports, by their variables read after every call: a Muted
# reported before it is set warns (fails with --strict), one set without a report fails naming
# pin, both values and the block, one never reported warns; Slot out reported streaming and
# changed every block keeps the contract, and so does every-type, which sets before it reports.
foreach(legal slot-out-streams)
  modhost_expect(passes-${legal} 0 "SUCCESS: ${check_count} checks" REJECT "FAILED|CRASHED|warning: [^\n]*output pin 8"
    ARGS validate ${broken}/${legal}${suffix})
endforeach()
modhost_expect(value-outputs-every-type 0 "status-truth [.]+ PASSED[^\n]*\nSUCCESS" REJECT "warning"
  ARGS validate ${broken}/every-type${suffix} --check status-truth --seed 7)
set(early_text "output pin 7 \"Muted\" reported PIN_ONE_CHANGE at sample [0-9]+ with its variable at [01], but it held [01] when block [0-9]+ \\(samples [0-9]+[.][.][0-9]+\\) returned: the report probably came before the variable was set")
set(value_output_table
  "muted-reported-early|0|status-truth [.]+ PASSED[^\n]*\n    warning: seed [0-9]+: ${early_text}[^\n]*\\(a failure with --strict\\)"
  "muted-reported-early|1|status-truth [.]+ FAILED[^\n]*\n    seed [0-9]+: ${early_text}|--strict"
  "muted-by-zero-unreported|1|status-truth [.]+ FAILED[^\n]*\n    seed [0-9]+: output pin 7 \"Muted\" reported PIN_ONE_CHANGE at sample [0-9]+ with its variable at 0, but it held 1 when block [0-9]+ \\(samples [0-9]+[.][.][0-9]+\\) returned, and the pin was not reported again by the end of the next process call: a host that reads the variable at reports passes on 0, not 1"
  "slot-out-unreported|0|status-truth [.]+ PASSED[^\n]*\n    warning: output pin 8 \"Slot out\": its variable changes \\(first from [0-9]+ to [0-9]+ when [^\n]*returned\\) but its status is never reported")
foreach(row IN LISTS value_output_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 fault)
  list(GET fields 1 code)
  list(GET fields 2 regex)
  set(extra "")
  set(name held-${fault})
  list(LENGTH fields count)
  if(count GREATER 3)
    list(GET fields 3 extra)
    set(name held-${fault}-strict)
  endif()
  modhost_expect(${name} ${code} "${regex}"
    ARGS validate ${broken}/${fault}${suffix} --check status-truth --seed 7 ${extra})
endforeach()

# The extra pins reach the module: levels-at-described passes while the host keeps no extra pin.
modhost_expect(extra-pins-only-with-events 0 "SUCCESS"
  ARGS validate ${broken}/levels-at-described${suffix} --check random-events --seed 7)

# run with every data type: values by pin, 0x and true/false, what a 16-bit and a bool pin keep
# noted, host-delivered values recorded (and stored with word32: the output moves by 1e-6),
# each non-audio output's variable read at its reports.
set(every_args ${broken}/every-type${suffix} --input Signal=0.5 --input Divisor=2,0x10001,0
  --input Mute=false,256,0 --input Slot=3 --input "Host word=1000000,-1" --hold 1)
modhost_expect(run-every-type 0 "^sample,time,Signal,Divisor,Mute,Slot,Host word,Host word delivered,Out,Quotient,Muted,Slot out,Signal status,Divisor status,Mute status,Slot status,Host word status,Out status,Quotient status,Muted status,Slot out status\n0,0,0[.]5,2,0,3,1000000,1000000,0[.]0625,500,0,3,2,1,1,1,1,2,1,1,1\n1,[^,]*,0[.]5,65537,256,3,-1,-1,0,1000,1,3,2,1,1,1,1,2,1,1,1\n2,[^,]*,0[.]5,0,0,3,-1,-1,0[.]125,0,0,3,2,1,1,1,1,2,1,1,1\n.*Divisor\" \\(int16\\) keeps of the value 65537 the low 16 bits: 1.*Mute\" \\(bool\\) keeps of the value 256 the byte 1"
  ARGS run ${every_args})
modhost_expect(run-every-type-word32 0 "\n0,0,0[.]5,2,0,3,1000000,1000000,0[.]0625009984,"
  ARGS run ${every_args} --host-delivered word32)
modhost_expect(run-log-values 0 ""
  FILE ${CMAKE_CURRENT_BINARY_DIR}/values.log
  FILE_REGEX "7,MOD_ADD_EVENT EVENT_PIN_STATUS value2=65537 \\(int16 keeps the low 16 bits: 1\\),1,1,1,0,host.*2,HOST_DELIVER_VALUE,4,-1,0,0,process"
  ARGS run ${every_args} --output ${CMAKE_CURRENT_BINARY_DIR}/values.csv
       --log ${CMAKE_CURRENT_BINARY_DIR}/values.log)
# Extra pins by index, each its own column; a status change on one of them.
modhost_expect(run-extra-pins 0 "^sample,time,Level,Level \\(extra pin 2\\),Level \\(extra pin 3\\),Out,[^\n]*\n0,0,100,200,32767,1[.]00912476,1,1,1,1\n1,[^,]*,100,0,32767,1[.]00302124,1,1,0,1\n.*HOST_GET_PIN_COUNT answers 4; the module describes 2 pins, so pins 2 to 3 are bound like input pin 1 \"Level\""
  ARGS run ${broken}/extra-levels${suffix} --pin-count 4 --input Level=100 --input 2=200,0
       --input 3=0x7FFF --hold 1 --status-change 1:3=static)
