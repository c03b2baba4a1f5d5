# A failing check's session reduced and written as a replay: for each broken module, what the
# reduction left, and the printed commands, run as printed, showing the finding again: a crash
# crashes, a NaN is in the CSV, a broken promise shows in the CSV, a pair's second run differs
# from the first's CSV.

# name | module | check | what the reduction left | exit codes | what the replay shows
set(reduce_table
  "nan|nan-output|output-sanity|reduced to [0-9] of 34 events, 1 of 1,088 samples, 1 block in|0|-DCSV_REGEX=,nan,"
  "promise|lag-reports-held|status-truth|reduced to [0-9] of 9 events, [0-9] of 16,384 samples|0|-DPROMISE=Out"
  "split|split-dependent|block-splitting|reduced to [0-9] of [0-9]+ events, [0-9] of 4,096 samples, 1 block against [0-9] in|0^1|-DOUTPUT_REGEX=differs from [^\n]*output.csv"
  "sleep|lag-sleeps-moving|sleep-honoured|reduced to [0-9] of 9 events, [0-9]+ of 16,384 samples|0^1|-DOUTPUT_REGEX=differs from [^\n]*output.csv"
  "crash|crash-on-one-frame|block-sizes|reduced to [0-9] of 6 events, 1 of 16,384 samples, 1 block in|2|-DOUTPUT_REGEX=crashed in process"
  "crash-on-value|crashes-on-bool|random-events|reduced to [0-9] of [0-9]+ events, 1 of 4,096 samples|2|-DOUTPUT_REGEX=crashed in process[^\n]*256 [(]0x00000100[)] to input pin 2"
  "writes|write-outside|buffer-integrity|reduced to [0-9] of [0-9]+ events, 1 of 4,096 samples|0|-DOUTPUT_REGEX=wrote outside the block"
  "instances|shared-buffer|many-instances|reduced to [0-9] of [0-9]+ events, [0-9]+ of 256 samples, 1 block, 2 of 1,000 instances in|0^1|-DOUTPUT_REGEX=differs from [^\n]*alone.csv"
  "instances-status|shared-status|many-instances|reduced to [0-9] of [0-9]+ events, [0-9]+ of 256 samples, [0-9]+ blocks?, 2 of 1,000 instances in|0^1|-DOUTPUT_REGEX=differs from [^\n]*alone.csv[^\n]*\n[^\n]*status"
  "unreduced|nan-output|output-sanity|not reduced [(]--no-reduce[)]: 34 of 34 events, 1,088 of 1,088 samples|0|-DCSV_REGEX=,nan,|--no-reduce"
  # A replay folder whose name starts with "-" is named so that no command takes it for an option.
  "dash-folder|shared-buffer|many-instances|replay files in [.]/-replays/many-instances-seed-7|0^1|-DOUTPUT_REGEX=differs from [^\n]*alone.csv|--replay-dir=-replays")
if(WIN32)
  set(reduce_shell -DSHELL=cmd "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(reduce_shell -DSHELL=sh)
endif()
# modhost.reduce-NAME of a table row: `validate` of the row's module through the words of
# `program` (a list; the module is FOLDER/MODULE plus `extension`), the row's check, seed 7 and
# its extra options; the printed commands run through the shell of `shell` (a list of -D
# options). REQUIRE: a file that must exist, else the test is skipped.
function(add_reduce_test row program folder extension shell)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "REQUIRE" "OPTIONS")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 fault)
  list(GET fields 2 check)
  list(GET fields 3 left)
  list(GET fields 4 codes)
  list(GET fields 5 shows)
  set(extra)
  list(LENGTH fields field_count)
  if(field_count GREATER 6)
    list(GET fields 6 extra)
  endif()
  string(REPLACE "^" ";" codes "${codes}")
  string(REPLACE ";" "^^" command
    "${program};validate;${folder}/${fault}${extension};--check;${check};--seed;7;${extra};${arg_OPTIONS}")
  set(require)
  if(arg_REQUIRE)
    set(require "-DREQUIRE=${arg_REQUIRE}")
  endif()
  add_test(NAME modhost.reduce-${name}
    COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${command}" "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/reduce-${name}"
            "-DREDUCED_REGEX=${left}" "-DEXPECT_CODES=${codes}" "${shows}" ${shell} ${require}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/reduce_replay.cmake)
  set_tests_properties(modhost.reduce-${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()
foreach(row IN LISTS reduce_table)
  add_reduce_test("${row}" "${modhost}" "${broken}" "${suffix}" "${reduce_shell}")
endforeach()
if(NOT WIN32)
  # A DLL through the native program's Wine path: the commands name the native program, with the
  # Windows host it was given, and the replay folder as it was given; the patch of a pair is
  # rendered under Wine too (--windows), its library found from the patch's folder.
  # name | DLL | check | the validate output's lines | exit codes | what the replay shows
  set(reduce_wine_table
    "wine|nan-output|output-sanity|reduced to [0-9] of 34 events, 1 of 1,088 samples[^\n]*\n      [^\n]*/modhost --windows-host [^\n]*modhost.exe run [^\n]*nan-output.dll|0|-DCSV_REGEX=,nan,"
    "wine-instances|shared-buffer|many-instances|2 of 1,000 instances[^\n]*\n      [^\n]*/modhost --windows-host [^\n]*modhost.exe run [^\n]*\n      [^\n]*/modhost --windows-host [^\n]*modhost.exe patch --windows [^\n]*instances.json|0^1|-DOUTPUT_REGEX=differs from [^\n]*alone.csv")
  set(windows_bin ${PULVANE_SIBLING_BUILD}/bin)
  foreach(row IN LISTS reduce_wine_table)
    string(REGEX MATCH "^[^|]*[|][^|]*" named "${row}")
    string(REGEX REPLACE "[|].*" "" name "${named}")
    string(REGEX REPLACE ".*[|]" "" fault "${named}")
    # The commands, made by modhost.exe for this program, are quoted for sh: a "$" in the
    # folder's name stays a "$".
    add_reduce_test("${row}" "${modhost};--windows-host;${windows_bin}/modhost.exe"
      "${windows_bin}/broken" ".dll" "-DSHELL=sh" REQUIRE "${windows_bin}/broken/${fault}.dll"
      OPTIONS --replay-dir "${CMAKE_CURRENT_BINARY_DIR}/reduce-${name}/replay's $HOME")
  endforeach()
endif()
# Replay files that cannot be written are told, and the check's finding stays as it was.
modhost_expect(reduce-unwritable 1
  "output-sanity [.]+ FAILED.*\n    no replay files: [^\n]*expect.cmake"
  ARGS validate ${broken}/nan-output${suffix} --check output-sanity --seed 7
       --replay-dir ${CMAKE_CURRENT_SOURCE_DIR}/expect.cmake/replays)
