# Hosting modules: validate over several libraries, the Windows build under Wine, modules that
# crash or hang at each stage, checks run at once with -j, and a module's own dependencies.

# validate over several libraries and over a folder: a line per library and a final line.
modhost_expect(validate-several 1 "  SUCCESS [^\n]*none${suffix}: 1 checks, 1 passed[^\n]*\n  FAILURE [^\n]*idle-lies${suffix}: 1 checks, 0 passed, 1 failed[^\n]*\nFAILURE: 2 libraries, 1 succeeded, 1 did not\n$"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/several.json
  FILE_REGEX "\"libraries\": .*\"library\": \"[^\"]*none${suffix}\".*\"library\": \"[^\"]*idle-lies${suffix}\".*\"summary\": {[^}]*\"libraries\": 2,[^}]*\"succeeded\": 1,[^}]*\"success\": false"
  ARGS validate ${broken}/none${suffix} ${broken}/idle-lies${suffix} --check random-events --seed 7
       --json ${CMAKE_CURRENT_BINARY_DIR}/several.json)
modhost_expect(validate-folder 0 "difference${suffix}: 2 checks, 2 passed.*\nSUCCESS: 1 libraries, 1 succeeded, 0 did not\n$"
  ARGS validate ${CMAKE_BINARY_DIR}/bin/test_modules --check exports --check block-sizes)

if(NOT WIN32)
  # The native program hands the Windows build's DLL to Wine, after checking the environment.
  modhost_expect(wine-demo 0 "\n703,[^,]*,2[.]38891025e-05,0[.]824999988,1,1\n"
    REQUIRE ${windows_module_dll} ARGS run ${windows_module_dll} ${demo_args})
  modhost_expect(wine-validate 0 "SUCCESS: ${check_count} checks, ${check_count} passed, 0 failed, 0 crashed, 0 timed out, 0 skipped"
    REQUIRE ${windows_module_dll} ARGS validate ${windows_module_dll} --timeout 120)
  # A run that takes more than a second shows progress on a terminal, and none otherwise.
  set(slow validate ${broken}/hang-at-rate${suffix} --check sample-rates --timeout 2)
  string(REPLACE ";" " " slow_line "$<TARGET_FILE:modhost>;${slow}")
  modhost_expect(progress-on-terminal 2 "\\[1/1\\] sample-rates  [0-9]+[.][0-9] s.*TIMED OUT"
    PROGRAM script ARGS -qec "${slow_line}" /dev/null)
  string(ASCII 27 escape)
  modhost_expect(no-progress-when-piped 2 "TIMED OUT" REJECT "\\\\[1/1\\\\]|${escape}" ARGS ${slow})

  # A DLL among native libraries goes to Wine, and its report comes back for the summary.
  modhost_expect(wine-validate-mixed 0 "SUCCESS: 2 libraries, 2 succeeded, 0 did not"
    REQUIRE ${windows_module_dll} ARGS validate ${module} ${windows_module_dll} --check exports)
  # A library path beyond ASCII comes into the reports as UTF-8 (Wine needs a UTF-8 locale to
  # take such a path from the command line at all).
  set(umlaut ${CMAKE_CURRENT_BINARY_DIR}/München)
  modhost_expect(wine-utf8-path 0 "SUCCESS"
    REQUIRE ${windows_module_dll}
    FILE ${CMAKE_CURRENT_BINARY_DIR}/utf8.json FILE_REGEX "\"library\": \"Z:[^\"]*München[^\"]*Module.dll\""
    PROGRAM sh ARGS -c "mkdir -p '${umlaut}' && cp '${windows_module_dll}' '${umlaut}/' && LANG=C.UTF-8 $<TARGET_FILE:modhost> validate '${umlaut}/Module.dll' --check exports --json ${CMAKE_CURRENT_BINARY_DIR}/utf8.json")
  # In the plain C locale as well: Wine is given a UTF-8 locale for the paths it passes on.
  set(wide_native "${CMAKE_CURRENT_BINARY_DIR}/模块 Модуль")
  modhost_expect(wine-wide-path-c-locale 0 "SUCCESS: 1 checks, 1 passed"
    REQUIRE ${windows_module_dll}
    PROGRAM sh ARGS -c "mkdir -p '${wide_native}' && cp '${windows_module_dll}' '${wide_native}/' && LC_ALL=C $<TARGET_FILE:modhost> validate '${wide_native}/Module.dll' --check exports")
  # The WAV output is read by common audio tools without a warning.
  modhost_expect(wav-conformant 0 "Sample Encoding: 32-bit Floating Point PCM" REJECT "WARN|warn"
    PROGRAM sh ARGS -c "$<TARGET_FILE:modhost> run ${module} --frames 100 --output ${CMAKE_CURRENT_BINARY_DIR}/conformant.wav && sox --i ${CMAKE_CURRENT_BINARY_DIR}/conformant.wav")
  # stdout on a full device is an error of its own.
  modhost_expect(hostile-stdout-full-device 3 "modhost: cannot write to standard output: No space left on device"
    PROGRAM sh ARGS -c "$<TARGET_FILE:modhost> list >/dev/full")
  modhost_expect(wine-missing-dll 3 "environment: missing file" ARGS validate ${broken}/absent.dll)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/text.dll "MZ, but no PE header follows")
  modhost_expect(wine-not-pe 3 "environment: wrong file: not a PE image"
    ARGS describe ${CMAKE_CURRENT_BINARY_DIR}/text.dll --windows-host ${module})
endif()

if(WIN32)
  # A folder named beyond the ANSI code page: the library is found, loaded in each check's child
  # process and listed in its folder; outputs and reports land under their own names. (Wine
  # passes a UTF-8 command line on as UTF-16 only in a UTF-8 locale.)
  set(wide "${CMAKE_CURRENT_BINARY_DIR}/模块 Модуль")
  file(MAKE_DIRECTORY "${wide}")
  file(WRITE "${wide}/入力.csv" "0.1\n0.05\n")
  add_test(NAME modhost.wide-path-setup
    COMMAND ${CMAKE_COMMAND} -E copy ${module} "${wide}/Module.dll")
  modhost_expect(wide-path-validate 0 "SUCCESS: ${check_count} checks, ${check_count} passed"
    FILE "${wide}/报告.json"
    FILE_REGEX "\"library\": \"[^\"]*/模块 Модуль/Module.dll\".*\"success\": true"
    ARGS validate "${wide}/Module.dll" --timeout 120 --json "${wide}/报告.json")
  modhost_expect(wide-path-run 0 ""
    FILE "${wide}/出力.csv"
    FILE_REGEX "^sample,time,[^\n]*\n0,0,0[.]100000001,-0[.]378135979,2,2\n1,[^,]*,0[.]0500000007,"
    ARGS run "${wide}/Module.dll" --input-file "${wide}/入力.csv" --output "${wide}/出力.csv")
  modhost_expect(wide-path-folder 0 "Module.dll: 1 checks, 1 passed.*SUCCESS: 1 libraries"
    FILE "${wide}/Отчёт.xml" FILE_REGEX "<testcase classname=\"modhost\" name=\"exports\""
    ARGS validate "${wide}" --check exports --junit "${wide}/Отчёт.xml")
  set_tests_properties(modhost.wide-path-setup PROPERTIES FIXTURES_SETUP wide-path)
  set_tests_properties(modhost.wide-path-validate modhost.wide-path-run modhost.wide-path-folder
    PROPERTIES FIXTURES_REQUIRED wide-path ENVIRONMENT LC_ALL=C.UTF-8)
endif()

# Hostile modules: the stage-fault module crashes, hangs, exits or aborts where BROKEN_AT says
# (while loading, in main, in an entry, while unloading). Every command that runs module code
# reports it with its stage, within its time-out, and ends with exit code 2. One row per class:
# command and options | BROKEN_AT | BROKEN_HOW | exit code | what the report says (a regular
# expression without "|" or ";", which separate the fields).
set(hostile_table
  "describe|static-init|crash|2|crashed in load \\([^)]*static initialisers\\): "
  "validate|static-init|hang|2|load [.]+ TIMED OUT.*within 2 s \\(it was in load.*exports [.]+ SKIPPED.*FAILURE: loading the library TIMED OUT. ${check_count} checks"
  "validate --check descriptor|static-init|crash|2|load [.]+ CRASHED.*crashed in load.*FAILURE: loading the library CRASHED"
  "describe|main|crash|2|child process crashed in main: "
  "run|main|hang|2|within 2 s \\(it was in main\\)"
  "describe|MOD_DESCRIBE_MODULE|crash|2|crashed in MOD_DESCRIBE_MODULE: "
  "describe|MOD_DESCRIBE_PIN|exit|2|crashed in MOD_DESCRIBE_PIN: it ended the process with exit [a-z]+ 0"
  "run --input 0.1|MOD_OPEN|hang|2|within 2 s \\(it was in MOD_OPEN\\)"
  "run --input 0.1|process|abort|2|crashed in process: "
  "validate --check block-sizes|process|hang|2|block-sizes [.]+ TIMED OUT.*it was in process.*FAILURE: 1 checks"
  "validate --check descriptor|unload|crash|2|unload [.]+ CRASHED.*crashed in unload.*descriptor [.]+ PASSED.*FAILURE: unloading the library CRASHED"
  "describe|unload|hang|2|identifier  Broken_Module.*within 2 s \\(it was in unload")
if(WIN32)
  list(APPEND hostile_table
    "describe|dllmain|crash|2|crashed in load \\(the loader, DllMain, static initialisers\\): access violation \\(0xC0000005\\)"
    "validate|dllmain|hang|2|load [.]+ TIMED OUT.*FAILURE: loading the library TIMED OUT")
endif()
function(hostile_tests prefix library)
  foreach(row IN LISTS hostile_table)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 command)
    list(GET fields 1 at)
    list(GET fields 2 how)
    list(GET fields 3 code)
    list(GET fields 4 regex)
    string(REPLACE " " ";" options "${command}")
    list(POP_FRONT options verb)
    modhost_expect(${prefix}${verb}-${at}-${how} ${code} "${regex}" REQUIRE ${library}
      PROGRAM ${CMAKE_COMMAND} ARGS -E env BROKEN_AT=${at} BROKEN_HOW=${how} ${ARGN} ${verb}
      ${library} ${options} --timeout 2)
  endforeach()
endfunction()
hostile_tests(hostile- ${broken}/stage-fault${suffix} ${modhost})

# validate -j: checks run at once in several children, and are reported in the order given
# whichever ends first (the first one here waits for its time-out).
modhost_expect(jobs-keep-order 2
  "sample-rates [.]+ TIMED OUT.*exports [.]+ PASSED.*descriptor [.]+ PASSED.*FAILURE: 3 checks, 2 passed, 0 failed, 0 crashed, 1 timed out"
  FILE ${CMAKE_CURRENT_BINARY_DIR}/jobs.json
  FILE_REGEX "\"name\": \"sample-rates\".*\"name\": \"exports\".*\"name\": \"descriptor\""
  ARGS validate ${broken}/hang-at-rate${suffix} -j 3 --timeout 3 --check sample-rates
       --check exports --check descriptor --json ${CMAKE_CURRENT_BINARY_DIR}/jobs.json)

# A module's own dependency lies beside it, and nowhere on the search path: it is found
# wherever modhost runs from (the tests run in their own build folder).
modhost_expect(dependency-beside 0 "about\n  [|] text from the library beside the module"
  ARGS describe ${broken}/beside/beside${suffix})
if(NOT WIN32)
  modhost_expect(dependency-beside-no-runpath 3
    "missing import .*libbeside_helper[.]so lies beside the library, but the library's run path does not name its folder"
    ARGS describe ${broken}/beside/beside-no-runpath.so)
  # The child that hosts the module writes the output itself, and says when it cannot.
  modhost_expect(describe-to-full-device 3 "cannot write to standard output: No space left"
    PROGRAM sh ARGS -c "$<TARGET_FILE:modhost> describe ${module} > /dev/full")
  # The same through the native program's Wine path: the Windows build's broken modules.
  set(windows_broken ${PULVANE_SIBLING_BUILD}/bin/broken)
  modhost_expect(wine-dependency-beside 0 "about\n  [|] text from the library beside the module"
    REQUIRE ${windows_broken}/beside/beside.dll ARGS describe ${windows_broken}/beside/beside.dll)
  # A crash in a module under Wine is the module's crash (2), with its stage, not Wine's end.
  set(hostile_table
    "describe|main|crash|2|crashed in main: access violation \\(0xC0000005\\)"
    "validate|dllmain|hang|2|load [.]+ TIMED OUT.*FAILURE: loading the library TIMED OUT"
    "run --input 0.1|process|crash|2|crashed in process: access violation")
  hostile_tests(wine-hostile- ${windows_broken}/stage-fault.dll ${modhost})
  # A DLL that imports the C++ runtime it was not shipped with: the remedy is named.
  set(alone ${CMAKE_CURRENT_BINARY_DIR}/alone)
  modhost_expect(wine-cxx-runtime-missing 3
    "needs libstdc[+][+]-6.dll, which is neither beside it[^\n]*link the runtime statically"
    REQUIRE ${windows_broken}/shared-runtime.dll PROGRAM sh
    ARGS -c "mkdir -p ${alone} && cp ${windows_broken}/shared-runtime.dll ${alone}/ && $<TARGET_FILE:modhost> describe ${alone}/shared-runtime.dll")
endif()
