# The host engine and modhost patch: shipped patches against their golden files, inputs from a
# patch's own file, outputs on a file the command reads, crashes inside a patch, and the
# temporary output removed on every way out.

# The host engine with the example modules wired together (engine_test.cpp).
add_executable(modhost_engine_tests engine_test.cpp)
target_link_libraries(modhost_engine_tests PRIVATE modhost_lib modhost_call_monitor
  GTest::gtest_main)
target_compile_definitions(modhost_engine_tests PRIVATE
  MODULE_LIBRARY="$<TARGET_FILE:Module>" OSCILLATOR_LIBRARY="$<TARGET_FILE:Oscillator>"
  GAIN_LIBRARY="$<TARGET_FILE:Gain>" EVERY_TYPE_MODULE="$<TARGET_FILE:test_module_every-type>"
  WRITE_INPUT_MODULE="$<TARGET_FILE:broken_write-input>"
  WRITE_OUTSIDE_MODULE="$<TARGET_FILE:broken_write-outside>")
add_dependencies(modhost_engine_tests Module Oscillator Gain test_module_every-type
  broken_write-input broken_write-outside)
add_test(NAME modhost.engine COMMAND modhost_engine_tests)

# The temporary file of an output being written is removed whichever way modhost or its child
# ends: natively the child killed, the child stopped until its time-out, modhost sent SIGTERM or
# SIGINT; under Wine modhost.exe sent SIGINT, which Wine turns into the console's Ctrl+C (a
# Windows child's pid is not a signal's).
set(temporary_script ${CMAKE_CURRENT_SOURCE_DIR}/temporary_output.sh)
if(WIN32)
  set(temporary_cases int)
else()
  set(temporary_cases crash timeout term int)
endif()
foreach(case IN LISTS temporary_cases)
  add_test(NAME modhost.temporary-output-${case}
    COMMAND bash ${temporary_script} ${CMAKE_CURRENT_BINARY_DIR}/temporary-${case} ${case}
            ${modhost})
  set_tests_properties(modhost.temporary-output-${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# modhost patch: the shipped patches against their golden files (bare names resolve beside
# modhost: Module and Oscillator of this build), the table, and bad patch files named by path.
set(patches ${PROJECT_SOURCE_DIR}/examples/patches)
modhost_expect(patch-bpm-lfo-golden 0 "matches.*\nconv +1 +256 +43844 +1 +1 .*\nosc +173 +44100 +0 +1 +1 "
  FILE ${CMAKE_CURRENT_BINARY_DIR}/bpm-lfo.json
  FILE_REGEX "\"frames_slept\": 43844,.*\"name\": \"conv\""
  ARGS patch ${patches}/bpm-lfo.json --expect ${patches}/bpm-lfo.wav
       --json ${CMAKE_CURRENT_BINARY_DIR}/bpm-lfo.json)
modhost_expect(patch-waveforms-golden 0 "matches"
  ARGS patch ${patches}/waveforms.json --expect ${patches}/waveforms.wav)
# An instance fed by a wire and by the patch: its wired input's events are the wire's (one
# status), the patch's are its Waveform value's (one), none of the patch's for the wired pin.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/wired-fed.json "{\"frames\": 2048, \"block\": 256, \"instances\": [{\"name\": \"conv\", \"library\": \"Module\"}, {\"name\": \"osc\", \"library\": \"Oscillator\"}], \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Pitch\"}], \"inputs\": [{\"pin\": \"conv:0\", \"values\": [0.05], \"status\": \"static\"}, {\"pin\": \"osc:Waveform\", \"values\": [1]}], \"record\": [\"osc:Out\"]}")
modhost_expect(patch-wired-input-takes-the-wires-events 0 "\nosc +8 +2048 +0 +2 +1 "
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/wired-fed.json
       --output ${CMAKE_CURRENT_BINARY_DIR}/wired-fed.wav)
if(NOT WIN32)
  # The same patch file through the Windows build: the DLLs must match the golden file too.
  modhost_expect(wine-patch-bpm-lfo-golden 0 "matches"
    REQUIRE ${windows_module_dll}
    ARGS patch ${patches}/bpm-lfo.json --windows --expect ${patches}/bpm-lfo.wav)
  # Its outputs on devices are written as natively (modhost.exe cannot replace Z:\dev\null).
  modhost_expect(wine-patch-device-outputs 0 "^instance [^\n]*\n.*\nsample,time,osc:Out," REJECT "cannot|modhost-device"
    REQUIRE ${windows_module_dll}
    ARGS patch ${patches}/waveforms.json --windows --output /dev/stdout --log /dev/null
         --json /dev/null)
endif()

# Inputs from the patch's own file: the converter's beat and the oscillator's waveform by column,
# a row per frame; the square wave chosen at row 2 reaches the oscillator at sample 2.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/inputs.csv "beat,shape\n0.05,0\n0.05,0\n0.025,3\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/patch.json "{\"input_file\": \"inputs.csv\", \"block\": 64, ${two_instances}, \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Pitch\"}], \"inputs\": [{\"pin\": \"conv:0\", \"column\": \"beat\", \"status\": \"static\"}, {\"pin\": \"osc:Waveform\", \"column\": \"shape\"}]}")
file(WRITE ${bad}/no-column.json "{\"input_file\": \"../file-patch/inputs.csv\", ${two_instances}, \"inputs\": [{\"pin\": \"osc:Waveform\", \"column\": \"shap\"}]}")
modhost_expect(patch-input-file 0 "^sample,time,osc:Out,osc:Out status\n0,0,0,2\n1,[^\n]*\n2,[^,]*,1,2\ninstance "
  FILE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/log.csv
  FILE_REGEX "\nosc,7,MOD_ADD_EVENT EVENT_PIN_STATUS value2=3 [^\n]*,1,1,2,0,host,"
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/file-patch/patch.json
       --log ${CMAKE_CURRENT_BINARY_DIR}/file-patch/log.csv)
# A value column that starts with empty fields sends nothing before its first value: the
# waveform's first event goes out at sample 2, none at sample 0.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/late.csv "beat,shape\n0.05,\n0.05,\n0.025,3\n")
string(REPLACE "inputs.csv" "late.csv" late_patch "{\"input_file\": \"inputs.csv\", \"block\": 64, ${two_instances}, \"inputs\": [{\"pin\": \"conv:0\", \"column\": \"beat\"}, {\"pin\": \"osc:Waveform\", \"column\": \"shape\"}]}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/late.json "${late_patch}")
modhost_expect(patch-input-file-late-value 0
  "\nosc,7,MOD_ADD_EVENT EVENT_PIN_STATUS value2=3 [^\n]*,1,1,2,0,host,"
  REJECT "\nosc,7,MOD_ADD_EVENT EVENT_PIN_STATUS[^\n]*,1,[0-9]+,0,0,host,0,0"
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/file-patch/late.json
       --output ${CMAKE_CURRENT_BINARY_DIR}/file-patch/late-out.csv --log -)
# An audio input that gives only its pin is noted, as `run` notes an input given no values.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/pin-only.json "{\"frames\": 4, ${two_instances}, \"inputs\": [{\"pin\": \"osc:Pitch\"}]}")
modhost_expect(patch-input-pin-only 0
  "modhost: note: [^\n]*pin-only.json: /inputs/0: input pin 0 \"Pitch\" of instance \"osc\" is given no values: it holds 0[.]100000001\n"
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/file-patch/pin-only.json)

# A generated input: the converter's square takes its length from the oscillator's values (two
# held 3 frames) and goes on over it, rather than holding its last sample.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/signal.json "{\"rate\": 8, \"hold\": 3, ${two_instances}, \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Pitch\"}], \"inputs\": [{\"pin\": \"conv:0\", \"signal\": \"square:2,0.1\"}, {\"pin\": \"osc:Waveform\", \"values\": [1, 2]}], \"record\": [\"conv:0\"]}")
modhost_expect(patch-signal 0 "^sample,time,conv:Input\\(s\\),conv:Input\\(s\\) status\n0,0,0[.]100000001,2\n1,[^,]*,0[.]100000001,2\n2,[^,]*,-0[.]100000001,2\n3,[^,]*,-0[.]100000001,2\n4,[^,]*,0[.]100000001,2\n5,[^,]*,0[.]100000001,2\ninstance "
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/file-patch/signal.json)
# An output on a file the command reads (an input file, a library, a patch file), or on another
# output, by any spelling of it (a path through another folder, a symbolic link natively), is
# refused before anything runs; an output beside the input is fine.
set(same ${CMAKE_CURRENT_BINARY_DIR}/same-file)
file(MAKE_DIRECTORY ${same}/sub)
file(WRITE ${same}/in.csv "0.1\n0.05\n")
# The libraries a command reads: refused as an output before they are loaded, so a stand-in will
# do (and a failing row cannot replace a built module).
file(WRITE ${same}/victim${suffix} "a module library\n")
file(WRITE ${same}/library-patch.json "{\"instances\": [{\"name\": \"v\", \"library\": \"victim${suffix}\"}], \"frames\": 4}")
file(COPY ${CMAKE_CURRENT_BINARY_DIR}/file-patch/inputs.csv DESTINATION ${same})
file(WRITE ${same}/patch.json "{\"input_file\": \"inputs.csv\", ${two_instances}, \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Pitch\"}], \"inputs\": [{\"pin\": \"conv:0\", \"column\": \"beat\"}]}")
set(same_table
  "input-as-output|4|--output and --input-file name the same file|run^${module}^--input-file^${same}/in.csv^--output^${same}/in.csv"
  "input-as-log|4|--log and --input-file name the same file|run^${module}^--input-file^${same}/in.csv^--log^${same}/sub/../in.csv"
  "input-as-plot|4|--plot and --input-file name the same file|run^${module}^--input-file^${same}/in.csv^--plot^${same}/./in.csv"
  "outputs-through-folders|4|--output and --log name the same file|run^${module}^--output^${same}/new.csv^--log^${same}/sub/../new.csv"
  "expect-as-output|4|--output and --expect name the same file|run^${module}^--output^${same}/in.csv^--expect^${same}/sub/../in.csv"
  "patch-as-output|4|--output and FILE name the same file|patch^${same}/patch.json^--output^${same}/sub/../patch.json"
  "patch-input-as-output|4|--output and the patch's /input_file name the same file|patch^${same}/patch.json^--output^${same}/inputs.csv"
  "patch-input-as-json|4|--json and the patch's /input_file name the same file|patch^${same}/patch.json^--json^${same}/sub/../inputs.csv"
  "library-as-output|4|--output and LIB name the same file|run^${same}/victim${suffix}^--output^${same}/sub/../victim${suffix}"
  "library-as-report|4|--junit and LIB name the same file|validate^${same}/victim${suffix}^--junit^${same}/victim${suffix}"
  "patch-library-as-output|4|--output and the patch's /instances/0/library name the same file|patch^${same}/library-patch.json^--output^${same}/victim${suffix}"
  "output-beside-input|0|^sample,time|run^${module}^--input-file^${same}/in.csv^--hold^1^--output^-^--log^${same}/log.csv"
  "patch-output-beside-input|0|^sample,time|patch^${same}/patch.json^--output^-^--json^${same}/stats.json")
if(NOT WIN32)
  file(CREATE_LINK in.csv ${same}/link.csv SYMBOLIC)
  list(APPEND same_table
    "outputs-on-one-device|0|^$|run^${module}^--output^/dev/null^--log^/dev/null^--plot^/dev/null"
    "input-through-link|4|--output and --input-file name the same file|run^${module}^--input-file^${same}/in.csv^--output^${same}/link.csv")
endif()
# An output that cannot be written stops the command before anything runs: the others are not
# replaced by a rendering of a failed command.
foreach(row
    "run|--log|${same}/sub|is a directory|run^${module}^--output^${same}/unwritten.csv"
    "run-missing-folder|--plot|${same}/none/p.svg|No such file|run^${module}^--output^${same}/unwritten.csv"
    "patch|--json|${same}/sub|is a directory|patch^${same}/patch.json^--output^${same}/unwritten.csv")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 option)
  list(GET fields 2 path)
  list(GET fields 3 why)
  list(GET fields 4 words)
  string(REPLACE "^" ";" words "${words}")
  modhost_expect(unwritable-output-${name} 3 "modhost: cannot write ${path}: ${why}"
    ABSENT ${same}/unwritten.csv ARGS ${words} ${option} ${path})
endforeach()
modhost_expect_rows(same-file "" same_table)
# A WAV input_file's channels are named by their number: the second of [0.1, 0.05] is 0.05.
execute_process(COMMAND printf
  [[RIFF\054\000\000\000WAVEfmt \020\000\000\000\003\000\002\000\104\254\000\000\040\142\005\000\010\000\040\000data\010\000\000\000\315\314\314\075\315\314\114\075]]
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/inputs.wav)
foreach(column 2 3)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/file-patch/wav-${column}.json "{\"input_file\": \"inputs.wav\", \"instances\": [{\"name\": \"conv\", \"library\": \"Module\"}], \"inputs\": [{\"pin\": \"conv:0\", \"column\": \"${column}\"}]}")
endforeach()
modhost_expect(patch-input-file-wav 0 "^sample,time,conv:OSC PITCH,conv:OSC PITCH status\n0,0,-0[.]278135985,2\n"
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/file-patch/wav-2.json)
modhost_expect(hostile-patch-no-wav-channel 4 "wav-3.json: /inputs/0/column: inputs.wav has no column \"3\"; its columns are \"1\", \"2\""
  ARGS patch ${CMAKE_CURRENT_BINARY_DIR}/file-patch/wav-3.json)
modhost_expect(hostile-patch-no-column 4 "no-column.json: /inputs/0/column: [^\n]*inputs.csv has no column \"shap\"; its columns are \"beat\", \"shape\""
  ARGS patch ${bad}/no-column.json)

# A column feeds its pin as `run --input` values do, read as the blocks need it: a non-audio
# pin's value is no sample, a sample no integer, a WAV channel's samples are values where they
# are whole numbers (its shortest text), and what an int16 pin keeps of a value is noted.
set(columns ${CMAKE_CURRENT_BINARY_DIR}/file-columns)
file(WRITE ${columns}/values.csv "a,b,c\n0.5,0x10,70000\n0.25,2,1\n")
execute_process(COMMAND printf
  [[RIFF\054\000\000\000WAVEfmt \020\000\000\000\003\000\001\000\104\254\000\000\020\261\002\000\004\000\040\000data\010\000\000\000\000\000\000\100\000\000\100\100]]
  OUTPUT_FILE ${columns}/whole.wav)
set(column_table)
foreach(row
    "value-as-sample|4|/inputs/0/column: \"0x10\": not a number|values.csv|conv:0|b"
    "sample-as-value|4|/inputs/0/column: \"0[.]5\" for input pin 1 \"Waveform\": not a decimal integer|values.csv|osc:Waveform|a"
    "value-kept|0|\"Waveform\" [(]int16[)] keeps of the value 70000 the low 16 bits: 4464|values.csv|osc:Waveform|c"
    "wav-fraction|4|/inputs/0/column: \"0[.]0500000007\" for input pin 1 \"Waveform\"|../file-patch/inputs.wav|osc:Waveform|2"
    "values-as-written|0||values.csv|osc:Waveform|b"
    "whole-wav-samples|0||whole.wav|osc:Waveform|1")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 code)
  list(GET fields 2 regex)
  list(GET fields 3 input)
  list(GET fields 4 pin)
  list(GET fields 5 column)
  file(WRITE ${columns}/${name}.json "{\"input_file\": \"${input}\", \"frames\": 4, ${two_instances}, \"inputs\": [{\"pin\": \"${pin}\", \"column\": \"${column}\"}]}")
  if(NOT regex STREQUAL "")  # the others' events are looked at below
    list(APPEND column_table "${name}|${code}|${regex}|patch^${columns}/${name}.json^--output^${columns}/${name}.csv")
  endif()
endforeach()
modhost_expect_rows(patch-column "" column_table)
# The values reach the module as events: 0x10 as 16, the WAV file's 2.0 and 3.0 as 2 and 3.
foreach(row "values-as-written|value2=16 .*value2=2 " "whole-wav-samples|value2=2 .*value2=3 ")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 regex)
  modhost_expect(patch-column-${name} 0 "^instance" FILE ${columns}/${name}.log.csv
    FILE_REGEX "${regex}" ARGS patch ${columns}/${name}.json --output ${columns}/${name}.csv
    --log ${columns}/${name}.log.csv)
endforeach()

# A module that crashes or hangs in a patch is reported against its instance and the call.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/faulty-patch.json "{\"frames\": 1024, \"instances\": [{\"name\": \"conv\", \"library\": \"Module\"}, {\"name\": \"faulty\", \"library\": \"stage-fault\"}], \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"faulty:Time\"}]}")
# Also while the patch is bound, before any block: in main and while its pins are described.
foreach(row
    "abort|process|crashed in process of instance \"faulty\" \\(audio given for samples [0-9.]+: [^\n]*\\): "
    "hang|process|within 2 s \\(it was in process of instance \"faulty\" \\(audio given for samples [0-9.]+: [^\n]*\\)\\)"
    "crash|main|crashed in main of instance \"faulty\": "
    "hang|MOD_DESCRIBE_PIN|within 2 s \\(it was in MOD_DESCRIBE_PIN of instance \"faulty\"\\)")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 how)
  list(GET fields 1 stage)
  list(GET fields 2 regex)
  set(name ${how})
  if(NOT stage STREQUAL "process")
    set(name ${how}-in-${stage})
  endif()
  modhost_expect(patch-instance-${name} 2 "${regex}"
    PROGRAM ${CMAKE_COMMAND} ARGS -E env BROKEN_AT=${stage} BROKEN_HOW=${how} ${modhost} patch
    ${CMAKE_CURRENT_BINARY_DIR}/faulty-patch.json --library-path ${broken} --timeout 2)
endforeach()

# A patch of three unwired instances of a module, the middle one recorded in pin order under
# `run`'s column names and fed through a file what `run` was fed, writes run's CSV of one
# instance alone byte for byte: a 16-bit input's fields empty before its first value, each
# status column as run's. Instances that share state render otherwise beside each other: the
# patch exits 1 against run's CSV.
set(as_run ${CMAKE_CURRENT_BINARY_DIR}/patch-as-run)
set(rows_In "In\n0.5\n0.5\n-0.25\n1\n")
set(rows_In,Steps,Hold "In,Steps,Hold\n0.3,,0\n-0.7,,0\n0.26,4,0\n0.9,4,1\n0.1,2,1\n-0.45,2,0\n0.5,0,0\n")
foreach(row "quantiser|0|In,Steps,Hold|Out,Level" "heap-value-initialised|0|In|Out"
            "heap-shared-level|1|In|Out")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 code)
  list(GET fields 2 columns)
  list(GET fields 3 outputs)
  file(WRITE ${as_run}/${name}-in.csv "${rows_${columns}}")
  string(REPLACE "," ";" inputs "${columns}")
  string(REPLACE "," ";" outputs "${outputs}")
  # In changes to one-change at sample 6; Hold starts static.
  set(run_status --status-change 6:In=one-change)
  set(instances "")
  set(fed "")
  set(record "")
  foreach(k 0 1 2)
    string(APPEND instances "{\"name\": \"m${k}\", \"library\": \"${name}\"},")
    foreach(pin IN LISTS inputs)
      set(status "")
      if(pin STREQUAL "In")
        set(status ", \"status_changes\": [{\"sample\": 6, \"status\": \"one-change\"}]")
      elseif(pin STREQUAL "Hold")
        set(status ", \"status\": \"static\"")
      endif()
      string(APPEND fed "{\"pin\": \"m${k}:${pin}\", \"column\": \"${pin}\"${status}},")
    endforeach()
  endforeach()
  foreach(pin IN LISTS inputs outputs)
    string(APPEND record "{\"pin\": \"m1:${pin}\", \"column\": \"${pin}\"},")
    if(pin STREQUAL "Hold")
      list(APPEND run_status --status Hold=static)
    endif()
  endforeach()
  string(REGEX REPLACE ",$" "" instances "${instances}")
  string(REGEX REPLACE ",$" "" fed "${fed}")
  string(REGEX REPLACE ",$" "" record "${record}")
  file(WRITE ${as_run}/${name}.json "{\"input_file\": \"${name}-in.csv\", \"frames\": 10, \"block\": 4, \"instances\": [${instances}], \"inputs\": [${fed}], \"record\": [${record}]}")
  string(REPLACE ";" "^^" run_command "${modhost};run;${broken}/${name}${suffix};--input-file;${as_run}/${name}-in.csv;--frames;10;--block;4;${run_status};--no-sleep;--output;${as_run}/${name}-alone.csv")
  string(REPLACE ";" "^^" patch_command "${modhost};patch;${as_run}/${name}.json;--library-path;${broken};--no-sleep;--expect;${as_run}/${name}-alone.csv;--output;${as_run}/${name}-patch.csv")
  add_test(NAME modhost.patch-as-run-${name}
    COMMAND ${CMAKE_COMMAND} "-DRUN=${run_command}" "-DPATCH=${patch_command}"
            -DALONE=${as_run}/${name}-alone.csv -DOUTPUT=${as_run}/${name}-patch.csv
            -DEXPECT_CODE=${code} -P ${CMAKE_CURRENT_SOURCE_DIR}/patch_as_run.cmake)
endforeach()
# A recorded input that nothing feeds is refused, as is a column that another recorded pin has,
# both named by their entry's path once the pins are known.
file(WRITE ${as_run}/fed-by-nothing.json "{\"frames\": 4, \"instances\": [{\"name\": \"q\", \"library\": \"quantiser\"}], \"record\": [\"q:Out\", \"q:Steps\"]}")
file(WRITE ${as_run}/column-taken.json "{\"frames\": 4, \"instances\": [{\"name\": \"q\", \"library\": \"quantiser\"}], \"record\": [{\"pin\": \"q:Out\", \"column\": \"q:Level\"}, \"q:Level\"]}")
set(record_table
  "fed-by-nothing|4|fed-by-nothing.json: /record/1: input pin 1 \"Steps\" of \"q\" is fed by nothing: no wire ends at it, and the patch feeds its instance no input of its own|patch^${as_run}/fed-by-nothing.json^--library-path^${broken}"
  "column-taken|4|column-taken.json: /record/1: output pin 4 \"Level\" of \"q\" is recorded as the column \"q:Level\", which /record/0 has already. name the columns apart with \"column\"|patch^${as_run}/column-taken.json^--library-path^${broken}")
modhost_expect_rows(patch-record "modhost: [^\n]*" record_table)
