# describe, list and run: renderings against golden files, the request log, and the usage
# errors of hostile invocations, bad values, bad patch files and outputs on one file.

# describe, list, run.
modhost_expect(describe 0 "identifier  Pulvane_Dremo2003b.*1  out        audio           OSC PITCH"
  ARGS describe ${module})
modhost_expect(list 0 "block-splitting +one block and random pieces" ARGS list)
# The module's demo inputs, each row held for 64 frames with a status change.
set(demo_args --input-file ${PROJECT_SOURCE_DIR}/module/demo/demo_inputs.csv --hold 64
    --status one-change)
modhost_expect(demo 0 "^sample,time,Input\\(s\\),OSC PITCH,Input\\(s\\) status,OSC PITCH status\n.*\n191,[^,]*,0[.]0500000007,-0[.]278135985,1,1\n.*\n575,[^,]*,0[.]000227272729,0[.]5,1,1\n"
  ARGS run ${module} ${demo_args})

# The demo's golden file: the rendering of both builds matches it bit for bit (they are built to
# agree), so a changed conversion or a changed host fails here. After a change that is meant to
# change the sound, write it again with `modhost run Module.so <the demo's options> --output`.
set(demo_golden ${PROJECT_SOURCE_DIR}/module/demo/demo_expected.csv)
modhost_expect(demo-golden 0
  "^the rendering matches [^\n]*demo_expected.csv bit for bit: 4 columns of 704 samples\n$"
  ARGS run ${module} ${demo_args} --expect ${demo_golden})
# --expect against altered copies of it: a difference is reported per pin with exit code 1, a
# file that holds no rendering of this session is a usage error. One row per case: name | exit
# code | what modhost says | the options after the demo's ("^" between words).
set(golden_cases ${CMAKE_CURRENT_BINARY_DIR}/golden)
file(MAKE_DIRECTORY ${golden_cases}/folder)
file(STRINGS ${demo_golden} golden_lines)
list(GET golden_lines 0 golden_header)
list(SUBLIST golden_lines 0 4 golden_short)
list(JOIN golden_short "\n" golden_short)
file(WRITE ${golden_cases}/short.csv "${golden_short}\n")
file(READ ${demo_golden} golden_text)
string(REPLACE ",-0.278135985," ",-0.278135002," golden_altered "${golden_text}")
file(WRITE ${golden_cases}/altered.csv "${golden_altered}")
string(REPLACE "\n0,0,0.100000001,-0.378135979,1,1\n" "\n0,0,0.100000001,-0.378135979,1,2\n"
  golden_altered "${golden_text}")
file(WRITE ${golden_cases}/status.csv "${golden_altered}")
file(WRITE ${golden_cases}/empty.csv "")
file(WRITE ${golden_cases}/columns.csv "sample,time,A,A status\n0,0,1,\n")
file(WRITE ${golden_cases}/garbage.csv "hello, world\n")
file(WRITE ${golden_cases}/garbage.wav "hello, world\n")
file(WRITE ${golden_cases}/value.csv "${golden_header}\n0,0,zero,-0.378135979,1,1\n")
# Bytes that a CMake string cannot hold: a NUL byte; 32-bit float WAV files of one frame, two
# channels at 44.1 kHz and one at 48 kHz.
execute_process(COMMAND printf [[sample,time\000\n]] OUTPUT_FILE ${golden_cases}/nul-byte.csv)
execute_process(COMMAND printf
  [[RIFF\054\000\000\000WAVEfmt \020\000\000\000\003\000\002\000\104\254\000\000\040\142\005\000\010\000\040\000data\010\000\000\000\000\000\000\000\000\000\000\000]]
  OUTPUT_FILE ${golden_cases}/two-channels.wav)
execute_process(COMMAND printf
  [[RIFF\050\000\000\000WAVEfmt \020\000\000\000\003\000\001\000\200\273\000\000\000\356\002\000\004\000\040\000data\004\000\000\000\000\000\000\000]]
  OUTPUT_FILE ${golden_cases}/rate-48000.wav)
set(golden_table
  "differs|1|\n  OSC PITCH: 64 of 704 samples differ, the first at sample 128: -0[.]278135985 [(]0xBE8E67D7[)] against -0[.]278135002 [(]0xBE8E67B6[)] in the file. the largest difference 9[.]8[0-9]*e-07\n$|${golden_cases}/altered.csv"
  "within-tolerance|0|^the rendering matches [^\n]*altered.csv within 1e-06: |${golden_cases}/altered.csv^--tolerance^1e-6"
  "below-tolerance|1|differs from [^\n]*altered.csv [(]compared within 1e-07[)] in 1 of 4 columns|${golden_cases}/altered.csv^--tolerance^1e-7"
  "status-differs|1|\n  OSC PITCH status: 1 of 704 samples differs, the first at sample 0: 1 against 2 in the file\n$|${golden_cases}/status.csv"
  "missing|4|modhost: --expect: [^\n]*absent.csv: no such file|${golden_cases}/absent.csv"
  "folder|4|modhost: --expect: [^\n]*folder: is a directory|${golden_cases}/folder"
  "empty|4|modhost: --expect: [^\n]*empty.csv: an empty file|${golden_cases}/empty.csv"
  "fewer-rows|4|short.csv holds 3 samples, but this rendering has 704 samples: not a rendering of this session|${golden_cases}/short.csv"
  "other-columns|4|columns.csv has the columns sample,time,A,A status, but this rendering's are sample,time,Input[(]s[)],OSC PITCH,|${golden_cases}/columns.csv"
  "garbage|4|garbage.csv:1: no header of a rendering|${golden_cases}/garbage.csv"
  "bad-value|4|value.csv:2: column 3 [(]Input[(]s[)][)], byte [0-9]+: \"zero\": not a number|${golden_cases}/value.csv"
  "nul-byte|4|nul-byte.csv: byte 11: a NUL byte|${golden_cases}/nul-byte.csv"
  "wav-channels|4|two-channels.wav holds 2 channels, but this rendering has 1 audio output:|${golden_cases}/two-channels.wav"
  "wav-rate|4|rate-48000.wav was rendered at 48000 Hz, this rendering at 44100 Hz|${golden_cases}/rate-48000.wav"
  "wav-garbage|4|garbage.wav: not a RIFF/WAVE file|${golden_cases}/garbage.wav"
  "same-as-output|4|--output and --expect name the same file|${golden_cases}/altered.csv^--output^${golden_cases}/altered.csv")
modhost_expect_rows(golden "" golden_table run ${module} ${demo_args} --expect)
modhost_expect(golden-tolerance-alone 4 "modhost: --tolerance requires --expect"
  ARGS run ${module} --tolerance 0.1)
string(REPLACE ";" " " modhost_line "${modhost}")
modhost_expect(golden-empty-name 4 "modhost: --expect: an empty file name"
  PROGRAM sh ARGS -c "${modhost_line} run ${module} --expect ''")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/times.csv "# input times\n0.1\n0.1\n0.05\n0.001\n0\ninf\nnan\n0.5\n")
modhost_expect(run-file 0 "^sample,time,[^\n]*\n0,0,0[.]100000001,-0[.]378135979,2,2\n1,[^,]*,0[.]100000001,-0[.]378135979,2,2\n2,[^,]*,0[.]0500000007,-0[.]278135985,2,2\n3,[^,]*,0[.]00100000005,0[.]286249638,2,2\n4,[^,]*,0,1[.]94721365,2,2\n5,[^,]*,inf,-inf,2,2\n6,[^,]*,nan,-inf,2,2\n7,0[.]000158730159,0[.]5,-0[.]610328794,2,2\n$"
  ARGS run ${module} --input-file ${CMAKE_CURRENT_BINARY_DIR}/times.csv --block 3)
modhost_expect(run-log 0 ""
  FILE ${CMAKE_CURRENT_BINARY_DIR}/run.log
  FILE_REGEX "0,MOD_OPEN,0,0,0,0,host,0,0\n3,HOST_GET_SAMPLE_CLOCK,0,0,0,0,MOD_OPEN.*7,MOD_ADD_EVENT EVENT_PIN_STATUS,0,1,3,0,host,0,0\n.*,process,0,5,0,0,host,0,0\n0,HOST_SET_PIN_STATUS,1,2,0,0,process.*HOST_SET_PIN_STATUS,1,1,3,0,process.*,process,0,3,0,0,host,5,5\n1,MOD_CLOSE"
  ARGS run ${module} --input 0.1,0.2 --hold 4 --block 5 --status streaming
       --status-change 3:one-change --output ${CMAKE_CURRENT_BINARY_DIR}/out.wav
       --log ${CMAKE_CURRENT_BINARY_DIR}/run.log)

# The rate the host announces is the option of its MOD_SET_SAMPLE_RATE row, as it was sent.
modhost_expect(run-log-rate 0 ""
  FILE ${CMAKE_CURRENT_BINARY_DIR}/rate.log
  FILE_REGEX "\n2,MOD_SET_SAMPLE_RATE,0,0,0,48000[.]5,host,0,0\n3,MOD_SET_BLOCK_SIZE,0,256,0,0,host,0,0\n"
  ARGS run ${module} --rate 48000.5 --frames 4 --output ${CMAKE_CURRENT_BINARY_DIR}/rate.csv
       --log ${CMAKE_CURRENT_BINARY_DIR}/rate.log)

# An explicit block plan repeats until the session ends and is cut there; the announced block
# size is the largest listed (--block may announce more, never less); an --event goes out after
# the pins' own at its sample.
modhost_expect(run-blocks-list 0 ""
  FILE ${CMAKE_CURRENT_BINARY_DIR}/list.log
  FILE_REGEX "MOD_SET_BLOCK_SIZE,0,4,0.*MOD_ADD_EVENT EVENT_PIN_STATUS,0,2,0,0,host,0,0\n7,MOD_ADD_EVENT event,0,5,0,0,host,0,0\n,process,0,3,0,0,host,0,0\n.*,process,0,4,0,0,host,3,3\n.*,process,0,3,0,0,host,7,7\n1,MOD_CLOSE"
  ARGS run ${module} --frames 10 --blocks 3,4 --event 0:2,5,2
       --output ${CMAKE_CURRENT_BINARY_DIR}/list.csv --log ${CMAKE_CURRENT_BINARY_DIR}/list.log)
modhost_expect(run-blocks-list-over-block 4
  "--blocks: a listed block of 4 frames is larger than the block size --block announces [(]2[)]"
  ARGS run ${module} --frames 10 --block 2 --blocks 3,4)
modhost_expect(run-event-past-end 4 "--event 10:...: the session ends at sample 9"
  ARGS run ${module} --frames 10 --event 10:2)
modhost_expect(run-event-pin-status 4 "--event: \"3:0,1\": a pin status event is given with --status-change"
  ARGS run ${module} --event 3:0,1)
modhost_expect(run-blocks-list-zero 4 "--blocks: \"3,0\": not fixed, random, single or a list"
  ARGS run ${module} --blocks 3,0)
# --mark draws the failing sample in every panel of the plot, labelled once.
modhost_expect(run-mark 0 ""
  FILE ${CMAKE_CURRENT_BINARY_DIR}/mark.svg
  FILE_REGEX "<line class=\"mark\" data-sample=\"5\".*failing sample 5</text>.*<line class=\"mark\" data-sample=\"5\""
  ARGS run ${module} --frames 10 --output ${CMAKE_CURRENT_BINARY_DIR}/mark.csv
       --plot ${CMAKE_CURRENT_BINARY_DIR}/mark.svg --mark 5)
modhost_expect(run-mark-past-end 4 "--mark 10: the session ends at sample 9"
  ARGS run ${module} --frames 10 --plot ${CMAKE_CURRENT_BINARY_DIR}/mark-end.svg --mark 10)

# The session's sample counts on across the host's clock wrapping at 2^32.
modhost_expect(run-log-clock-wrap 0 ""
  FILE ${CMAKE_CURRENT_BINARY_DIR}/wrap.log
  FILE_REGEX "MOD_OPEN,4294967288,0\n.*HOST_SET_PIN_STATUS,1,1,0,0,process,0,8\n"
  ARGS run ${module} --clock 4294967288 --input 0.1,0.2 --hold 8 --block 4 --status one-change
       --output ${CMAKE_CURRENT_BINARY_DIR}/wrap.csv --log ${CMAKE_CURRENT_BINARY_DIR}/wrap.log)

# A static input changes value with a status event at each new value.
modhost_expect(run-static-values 0 "\n0,0,0[.]100000001,-0[.]378135979,0,0\n1,[^,]*,0[.]100000001,-0[.]378135979,0,0\n2,[^,]*,0[.]0500000007,-0[.]278135985,0,0\n3,[^,]*,0[.]0500000007,-0[.]278135985,0,0\n$"
  ARGS run ${module} --input 0.1,0.05 --hold 2 --status static)

# Usage and environment errors have exit codes of their own.
modhost_expect(usage-error 4 "unknown command" ARGS frobnicate)
modhost_expect(unknown-check 4 "no check named" ARGS validate ${module} --check no-such-check)
# Two outputs on one file would overwrite each other: refused before anything runs.
modhost_expect(outputs-on-one-file 4 "--output and --log name the same file"
  ARGS run ${module} --output ${CMAKE_CURRENT_BINARY_DIR}/same.csv
       --log ${CMAKE_CURRENT_BINARY_DIR}/./same.csv)
modhost_expect(reports-on-one-file 4 "--json and --junit name the same file"
  ARGS validate ${module} --json ${CMAKE_CURRENT_BINARY_DIR}/r.json
       --junit ${CMAKE_CURRENT_BINARY_DIR}/r.json)
modhost_expect(missing-library 3 "environment: .*missing file" ARGS validate ${broken}/absent${suffix})
# A text file is no library: said as such, not as a library of another architecture.
modhost_expect(not-a-library 3 "environment: [^\n]*expect.cmake: not a library \\(the file does not start as a library does"
  REJECT "wrong architecture" ARGS validate ${CMAKE_CURRENT_SOURCE_DIR}/expect.cmake)

# Hostile invocations, one row per class of input: name | exit code | message | arguments
# (words joined by "^"). Files the rows use are written here; each message names the argument or
# the file and the place in it.
set(hostile ${CMAKE_CURRENT_BINARY_DIR}/hostile)
file(MAKE_DIRECTORY ${hostile}/folder)
file(WRITE ${hostile}/huge.csv "0.1\n1e999\n")
file(WRITE ${hostile}/empty.csv "")
file(WRITE ${hostile}/two.csv "0.1,0.2\n")
set(difference ${CMAKE_BINARY_DIR}/bin/test_modules/difference${suffix})
set(hostile_table
  "base-0-number|4|--hold: \"010\": a leading zero|run^${module}^--hold^010"
  "number-with-text|4|--seed: \"12abc\": not a decimal integer|validate^${module}^--seed^12abc"
  "rate-out-of-range|4|--rate: \"1e30\": out of range 1 to 1e.07|run^${module}^--rate^1e30"
  "status-out-of-range|4|--status: \"99999999999\": .*out of range|run^${module}^--status^99999999999"
  "option-twice|4|--seed: given 2 times, but it takes one value \\(give it once\\)|validate^${module}^--seed^1^--seed^2"
  "run-option-twice|4|--frames: given 2 times, but it takes one value|run^${module}^--frames^10^--frames^20"
  "plot-not-svg|4|--plot: [^\n]*out.png: the plot is an SVG picture. name it [.]svg|run^${module}^--plot^${hostile}/out.png"
  "patch-plot-not-svg|4|--plot: [^\n]*out.PNG: the plot is an SVG picture|patch^${hostile}/p.json^--plot^${hostile}/out.PNG"
  "session-too-long|4|more than a session holds \\(16777216 frames\\)|run^${module}^--input^1,2^--hold^16777216"
  "sample-overflow|4|huge.csv:2: column 1, byte 4: \"1e999\": too large for a 32-bit float|run^${module}^--input-file^${hostile}/huge.csv"
  "empty-file|4|empty.csv: no samples|run^${module}^--input-file^${hostile}/empty.csv"
  "folder-as-file|4|folder: is a directory|run^${module}^--input-file^${hostile}/folder"
  "folder-as-library|4|LIB: .*folder is a folder, but describe takes one module library|describe^${hostile}/folder"
  "empty-folder|4|folder: a folder without module libraries|validate^${hostile}/folder"
  "ignored-column|4|2 columns, but the module has 1 inputs|run^${module}^--input-file^${hostile}/two.csv"
  "unknown-pin|4|the module has no pin named \"Nope\"|run^${module}^--input^Nope=1"
  "late-status-change|4|the session ends at sample 1023|run^${module}^--status-change^5000:static"
  "unwritable-report|3|cannot write ${hostile}/no/r.xml: No such file|validate^${module}^--junit^${hostile}/no/r.xml"
  "report-is-folder|3|cannot write ${hostile}/folder: is a directory|validate^${module}^--json^${hostile}/folder"
  "fractional-wav-rate|4|a WAV file holds a whole number of Hz, not 44100.5|run^${module}^--rate^44100.5^--output^${hostile}/x.wav")
# A WAV input's rate stands in for --rate and is held to its range: 10^7 Hz plays, one more is
# refused with the file named (it was announced to the module as it was).
foreach(rate "10000000|\\200\\226\\230\\000" "10000001|\\201\\226\\230\\000")
  string(REPLACE "|" ";" fields "${rate}")
  list(GET fields 0 hz)
  list(GET fields 1 bytes)
  execute_process(COMMAND printf
    "RIFF\\050\\000\\000\\000WAVEfmt \\020\\000\\000\\000\\003\\000\\001\\000${bytes}\\000\\356\\002\\000\\004\\000\\040\\000data\\004\\000\\000\\000\\000\\000\\000\\000"
    OUTPUT_FILE ${hostile}/rate-${hz}.wav)
endforeach()
modhost_expect(wav-input-largest-rate 0 "^sample,time,[^\n]*\n0,0,0,"
  ARGS run ${module} --input-file ${hostile}/rate-10000000.wav)
list(APPEND hostile_table
  "wav-input-rate-beyond|4|rate-10000001.wav: a WAV file of 10000001 Hz, beyond the largest rate of a session \\(10\\^7 Hz. --rate sets another\\)|run^${module}^--input-file^${hostile}/rate-10000001.wav")
# Values of non-audio pins and extra pins: each refused form names the pin and what is accepted.
list(APPEND hostile_table
  "value-beyond-32-bits|4|--input Divisor=...: \"4294967296\" for input pin 1 \"Divisor\": does not fit 32 bits: expected a 32-bit integer \\(decimal, negative or 0x...\\)|run^${broken}/every-type${suffix}^--input^Divisor=4294967296"
  "bool-not-a-number|4|\"maybe\" for input pin 2 \"Mute\": not a decimal integer: expected [^\n]*, true or false|run^${broken}/every-type${suffix}^--input^Mute=maybe"
  "value-as-sample|4|--input Signal=...: \"0x10\": not a number|run^${broken}/every-type${suffix}^--input^Signal=0x10"
  "extra-pin-not-kept|4|the module has no pin 4. the inputs are 1 \"Level\", 2 \"Level \\(extra pin 2\\)\"|run^${broken}/extra-levels${suffix}^--pin-count^3^--input^4=1"
  "host-delivered-mode|4|--host-delivered: \"word16\": not none or word32|run^${broken}/every-type${suffix}^--host-delivered^word16"
  "values-without-pin|4|values without a pin go to every audio input, and the module has none|run^${broken}/extra-levels${suffix}^--input^5")
# Generators for audio inputs: a square at 800 Hz named by pin, its length from --frames; DC is
# static; another input's values give the length. A form or parameter modhost does not know, a
# session with no length, and a generator for a non-audio pin are usage errors.
modhost_expect(generator-square 0 "^sample,time,Input\\(s\\),[^\n]*\n0,0,1,[^\n]*,2,2\n(1|2|3),[^,]*,1,[^\n]*\n(1|2|3),[^,]*,1,[^\n]*\n3,[^,]*,1,[^\n]*\n4,[^,]*,-1,[^\n]*\n(5|6|7),[^,]*,-1,[^\n]*\n(5|6|7),[^,]*,-1,[^\n]*\n7,[^,]*,-1,[^\n]*,2,2\n$"
  ARGS run ${module} --input 0=square:100 --frames 8 --rate 800)
modhost_expect(generator-dc-static 0 "^sample,[^\n]*\n0,0,-0[.]5,[^\n]*,0,0\n1,[^,]*,-0[.]5,[^\n]*\n$"
  ARGS run ${module} --input dc:-0.5 --frames 2)
modhost_expect(generator-length-of-another-input 0 "^sample,time,Signal,Divisor,[^\n]*\n0,0,0[.]70710[0-9]*,3,[^\n]*\n1,[^,]*,0[.]70710[0-9]*,3,[^\n]*\n2,[^,]*,-0[.]70710[0-9]*,4,[^\n]*\n3,[^,]*,-0[.]70710[0-9]*,4,[^\n]*\n"
  ARGS run ${broken}/every-type${suffix} --input Signal=sine:1,1,0,0.125 --input Divisor=3,4 --hold 2 --rate 4)
list(APPEND hostile_table
  "generator-unknown|4|--input ...: \"triangle:3\": unknown generator \"triangle\". accepted generators: sine:FREQ_HZ[^\n]*, dc:V, silence\n$|run^${module}^--input^triangle:3^--frames^4"
  "generator-bad-parameter|4|--input 0=...: \"sine:abc\": FREQ_HZ \"abc\": not a decimal number. accepted generators: sine|run^${module}^--input^0=sine:abc^--frames^4"
  "generator-no-length|4|--input 0=square:100: a generated input has no length of its own: give --frames, or values to another input|run^${module}^--input^0=square:100"
  "generator-for-value-pin|4|--input Divisor=...: \"sine:10\" for input pin 1 \"Divisor\": not a decimal integer|run^${broken}/every-type${suffix}^--input^Divisor=sine:10^--frames^4")
if(NOT WIN32)
  # Bytes that a CMake string cannot hold: a NUL in a CSV, a WAV file whose data chunk declares
  # 100 bytes and holds 8.
  execute_process(COMMAND printf [[0.1\n0.2\0003\n]] OUTPUT_FILE ${hostile}/nul.csv)
  execute_process(COMMAND printf
    [[RIFF\056\000\000\000WAVEfmt \022\000\000\000\003\000\001\000\104\254\000\000\020\261\002\000\004\000\040\000\000\000data\144\000\000\000\000\000\000\000\000\000\000\000]]
    OUTPUT_FILE ${hostile}/truncated.wav)
  # A symbolic link that leads nowhere is said to be one, not a missing file.
  file(CREATE_LINK loop-b ${hostile}/loop-a SYMBOLIC)
  file(CREATE_LINK loop-a ${hostile}/loop-b SYMBOLIC)
  file(CREATE_LINK absent.so ${hostile}/dangling.so SYMBOLIC)
  list(APPEND hostile_table
    "library-link-loop|3|loop-a: missing file \\(a loop of symbolic links: [^\n]*loop-a\\)|run^${hostile}/loop-a"
    "input-link-loop|4|--input-file: [^\n]*loop-a: a loop of symbolic links|run^${module}^--input-file^${hostile}/loop-a"
    "library-link-dangling|3|dangling.so: missing file \\(a symbolic link to nothing|describe^${hostile}/dangling.so")
  list(APPEND hostile_table
    "output-full-device|3|cannot write /dev/full: No space left on device|run^${module}^--output^/dev/full"
    "output-among-devices|3|cannot write /dev/null.wav: no device has this name, and /dev holds devices|run^${module}^--output^/dev/null.wav"
    "nul-byte|4|nul.csv:2: byte 7: a NUL byte|run^${module}^--input-file^${hostile}/nul.csv"
    "truncated-wav|4|truncated.wav: byte 38: the \"data\" chunk declares 100 bytes, but the file ends 8 bytes after its header \\(truncated\\)|run^${module}^--input-file^${hostile}/truncated.wav")
endif()
# Bad patch files: each mistake named by the file and the JSON path that holds it.
set(bad ${CMAKE_CURRENT_BINARY_DIR}/bad-patches)
file(MAKE_DIRECTORY ${bad})
set(two_instances "\"instances\": [{\"name\": \"conv\", \"library\": \"Module\"}, {\"name\": \"osc\", \"library\": \"Oscillator\"}]")
file(WRITE ${bad}/unknown-pin.json "{${two_instances}, \"frames\": 64, \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Pich\"}]}")
file(WRITE ${bad}/audio-to-int16.json "{${two_instances}, \"frames\": 64, \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Waveform\"}]}")
file(WRITE ${bad}/cycle.json "{${two_instances}, \"frames\": 64, \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"conv:Input(s)\"}]}")
file(WRITE ${bad}/no-library.json "{\"instances\": [{\"name\": \"x\", \"library\": \"NoSuchModule\"}], \"frames\": 64}")
file(WRITE ${bad}/not-a-library.json "{\"instances\": [{\"name\": \"x\", \"library\": \"not-a-library.json\"}], \"frames\": 64}")
file(WRITE ${bad}/no-length.json "{${two_instances}}")
file(WRITE ${bad}/broken.json "{\"instances\": [")
# A mistake in one input of an instance is named by that input's place, not the instance's first.
file(WRITE ${bad}/bad-value.json "{${two_instances}, \"inputs\": [{\"pin\": \"osc:Pitch\", \"values\": [0.5]}, {\"pin\": \"osc:Waveform\", \"values\": [\"0x1FFFFFFFF\"]}]}")
# A number beyond a double's range, named by its place; a library name that names a folder.
file(WRITE ${bad}/huge.json "{${two_instances}, \"frames\": 64, \"inputs\": [{\"pin\": \"osc:Pitch\",\n \"values\": [0.5, -1e999]}]}")
file(MAKE_DIRECTORY ${bad}/lib-folder${suffix})
file(WRITE ${bad}/folder-library.json "{\"instances\": [{\"name\": \"x\", \"library\": \"lib-folder${suffix}\"}], \"frames\": 64}")
file(WRITE ${bad}/folder-library-by-name.json "{\"instances\": [{\"name\": \"x\", \"library\": \"lib-folder\"}], \"frames\": 64}")
file(WRITE ${bad}/late-change.json "{${two_instances}, \"frames\": 64, \"inputs\": [{\"pin\": \"osc:Waveform\", \"values\": [1]}, {\"pin\": \"osc:Pitch\", \"status_changes\": [{\"sample\": 1, \"status\": \"static\"}, {\"sample\": 64, \"status\": \"streaming\"}]}]}")
file(WRITE ${bad}/signal-no-length.json "{${two_instances}, \"inputs\": [{\"pin\": \"osc:Pitch\", \"signal\": \"saw:10\"}]}")
file(WRITE ${bad}/signal-and-values.json "{${two_instances}, \"frames\": 64, \"inputs\": [{\"pin\": \"osc:Pitch\", \"signal\": \"saw:10\", \"values\": [1]}]}")
file(WRITE ${bad}/signal-bad.json "{${two_instances}, \"frames\": 64, \"inputs\": [{\"pin\": \"osc:Pitch\", \"signal\": \"saw:10,1,2\"}]}")
file(WRITE ${bad}/signal-for-int16.json "{${two_instances}, \"frames\": 64, \"inputs\": [{\"pin\": \"osc:Waveform\", \"signal\": \"dc:1\"}]}")
# 65 unfed Gain instances, every output recorded for 2^24 frames: a WAV file's data over 4 GiB,
# refused before the first block.
set(gains "")
set(gain_record "")
foreach(k RANGE 64)
  string(APPEND gains "{\"name\": \"g${k}\", \"library\": \"Gain\"},")
  string(APPEND gain_record "\"g${k}:Out\",")
endforeach()
string(REGEX REPLACE ",$" "" gains "${gains}")
string(REGEX REPLACE ",$" "" gain_record "${gain_record}")
file(WRITE ${bad}/wav-too-large.json "{\"frames\": 16777216, \"instances\": [${gains}], \"record\": [${gain_record}]}")
list(APPEND hostile_table
  "patch-wav-too-large|4|wav-too-large.json: /record: the recorded pins, 65 channels of 16777216 frames come to 4[.]06 GiB of samples, more than a WAV file holds \\(4 GiB\\)|patch^${bad}/wav-too-large.json^--output^${bad}/too-large.wav")
list(APPEND hostile_table
  "patch-signal-no-length|4|signal-no-length.json: /inputs/0/signal: a generated input has no length of its own: give the patch's \"frames\" or \"seconds\"|patch^${bad}/signal-no-length.json"
  "patch-signal-and-values|4|signal-and-values.json: /inputs/0/signal: give a signal, values or a column, only one of them|patch^${bad}/signal-and-values.json"
  "patch-signal-bad|4|signal-bad.json: /inputs/0/signal: [^\n]*PHASE[^\n]*. accepted generators: |patch^${bad}/signal-bad.json"
  "patch-signal-for-int16|4|signal-for-int16.json: /inputs/0/signal: a generator feeds an audio input, and input pin 1 \"Waveform\" takes values|patch^${bad}/signal-for-int16.json")
list(APPEND hostile_table
  "patch-unknown-pin|4|unknown-pin.json: /connections/0/to: .*Pich|patch^${bad}/unknown-pin.json"
  "patch-audio-to-int16|4|audio-to-int16.json: /connections/0/to: .*Waveform|patch^${bad}/audio-to-int16.json"
  "patch-cycle|4|cycle.json: /connections/0/to: [^\n]*\"conv\" is fed by its own instance: a cycle|patch^${bad}/cycle.json"
  "patch-no-library|3|no-library.json: /instances/0/library: library \"NoSuchModule\" not found|patch^${bad}/no-library.json"
  "patch-not-a-library|3|not-a-library.json: not a library [^\n]*\nmodhost: [^\n]*/instances/0/library: the library did not load|patch^${bad}/not-a-library.json"
  "patch-no-length|4|no-length.json: the patch feeds no input of its own|patch^${bad}/no-length.json"
  "patch-invalid-json|4|broken.json: |patch^${bad}/broken.json"
  "patch-bad-value|4|bad-value.json: /inputs/1/values: \"0x1FFFFFFFF\" for input pin 1 \"Waveform\": does not fit 32 bits|patch^${bad}/bad-value.json"
  "patch-late-change|4|late-change.json: /inputs/1/status_changes/1: the session ends at sample 63|patch^${bad}/late-change.json"
  "patch-missing-file|4|nothing.json|patch^${bad}/nothing.json"
  "patch-number-too-large|4|huge.json: /inputs/0/values/1: the number -1e999 is beyond what a number holds [^\n]*. write an infinity as the string \"inf\" or \"-inf\"|patch^${bad}/huge.json"
  "patch-library-folder|3|folder-library.json: /instances/0/library: library \"lib-folder${suffix}\": [^\n]*lib-folder${suffix} is a folder, not a library file|patch^${bad}/folder-library.json"
  "patch-library-folder-by-name|3|folder-library-by-name.json: /instances/0/library: library \"lib-folder\" not found [^\n]*[)]. [^\n]*lib-folder${suffix} is a folder, not a library file|patch^${bad}/folder-library-by-name.json"
  "patch-folder|4|bad-patches: a folder, not a patch file|patch^${bad}")
modhost_expect_rows(hostile "modhost: [^\n]*" hostile_table)

# run for a module with two inputs: one input per pin, by index or name, a CSV with a header.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pins.csv "# columns in any order\n\"B & <more>\",A\n1,10\n2,20\n")
modhost_expect(run-per-pin 0 "^sample,time,A,B & <more>,A-B,A status,B & <more> status,A-B status\n0,0,1,0[.]5,0[.]5,0,2,\n1,[^,]*,1,0[.]5,0[.]5,0,2,\n2,[^,]*,0[.]25,0[.]5,-0[.]25,0,2,\n3,[^,]*,0[.]25,0[.]5,-0[.]25,0,1,\n$"
  ARGS run ${difference} --input A=1,0.25 --input "B & <more>=0.5" --hold 2 --status A=static
       --status-change 3:1=one-change)
modhost_expect(run-csv-header 0 "\n0,0,10,1,9,2,2,\n1,[^,]*,20,2,18,2,2,\n$"
  ARGS run ${difference} --input-file ${CMAKE_CURRENT_BINARY_DIR}/pins.csv)
