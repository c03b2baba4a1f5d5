# modhost's own failures in a child are its own: an allocation failure, an exception or a
# time-out while modhost's code runs (reading an input, writing an output) is exit code 3 and
# names what modhost was doing, never the module's crash or hang.
set(own ${CMAKE_CURRENT_BINARY_DIR}/own-failures)
file(MAKE_DIRECTORY ${own})

if(NOT WIN32)
  # A FIFO that nobody writes to, as an input: reading it never ends. (Wine opens no FIFO: the
  # Windows build reports it as a file it cannot find.)
  if(NOT EXISTS ${own}/fifo)
    execute_process(COMMAND mkfifo ${own}/fifo)
  endif()
  file(WRITE ${own}/fifo.json "{\"frames\": 64, \"input_file\": \"fifo\", \"instances\": [{\"name\": \"conv\", \"library\": \"Module\"}], \"inputs\": [{\"pin\": \"conv:0\", \"column\": \"a\"}]}")
  modhost_expect(own-fifo-patch 3
    "fifo.json: reading input_file fifo did not finish within 2 s; modhost's child process was ended"
    REJECT "module's" ARGS patch ${own}/fifo.json --timeout 2)
  modhost_expect(own-fifo-run 3
    "^modhost: reading --input-file [^\n]*fifo did not finish within 2 s; modhost's child process was ended\n$"
    ARGS run ${module} --input-file ${own}/fifo --timeout 2)

  # Out of memory in modhost's own allocation, under a 40 MB limit of address space (Wine does
  # not start under such a limit, nor does a sanitizer). The blocks are written as they are made,
  # so a long session no longer holds much; what the engine holds at once is every instance's
  # pin buffers: 64 instances of 4096 pins each.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(wide_instances "")
    foreach(k RANGE 63)
      string(APPEND wide_instances "{\"name\": \"o${k}\", \"library\": \"Oscillator\", \"pin_count\": 4096},")
    endforeach()
    string(REGEX REPLACE ",$" "" wide_instances "${wide_instances}")
    file(WRITE ${own}/many-wide.json "{\"frames\": 64, \"instances\": [${wide_instances}]}")
    modhost_expect(own-out-of-memory 3
      "modhost: environment: modhost itself failed while [^:\n]+: out of memory \\(std::bad_alloc\\)"
      REJECT "crashed|module's" PROGRAM sh
      ARGS -c "ulimit -v 40000 && exec \"$0\" \"$@\"" $<TARGET_FILE:modhost> patch
      ${own}/many-wide.json --output /dev/null)
    # The events of a long session are made as the blocks need them: a static input whose
    # value changes every other frame, 8 million frames (4 million events, status reports and
    # values read), renders within the same 40 MB.
    modhost_expect(long-static-input-in-bounded-memory 0 "" REJECT "modhost:" PROGRAM sh
      ARGS -c "ulimit -v 40000 && exec \"$0\" \"$@\"" $<TARGET_FILE:modhost> run ${module}
      --input 0=square:11025 --status 0=static --frames 8000000 --output ${own}/long-static.wav)
    # An input file is read as the blocks need it: 2 million rows alternating 0 and 1 for a
    # static input (a 4 MB CSV file, held whole it took 300 MB) render in the same 40 MB.
    if(NOT EXISTS ${own}/rows.csv)
      string(REPEAT "0\n1\n" 1000000 rows)
      file(WRITE ${own}/rows.csv "${rows}")
    endif()
    modhost_expect(input-file-in-bounded-memory 0 "" REJECT "modhost:" PROGRAM sh
      ARGS -c "ulimit -v 40000 && exec \"$0\" \"$@\"" $<TARGET_FILE:modhost> run ${module}
      --input-file ${own}/rows.csv --status 0=static --output ${own}/rows.wav)
    # So are a patch's input_file columns, an audio input's and a non-audio input's (nothing
    # reads the converter's rows for the record, nor the oscillator's for its block), and the
    # rows of a streaming input, whose timeline looks at none: each held them all before.
    if(NOT EXISTS ${own}/columns.csv)
      string(REPEAT "0.05,0\n0.025,3\n" 1000000 rows)
      file(WRITE ${own}/columns.csv "beat,shape\n${rows}")
    endif()
    file(WRITE ${own}/columns.json "{\"input_file\": \"columns.csv\", \"instances\": [{\"name\": \"conv\", \"library\": \"Module\"}, {\"name\": \"osc\", \"library\": \"Oscillator\"}], \"connections\": [{\"from\": \"conv:OSC PITCH\", \"to\": \"osc:Pitch\"}], \"inputs\": [{\"pin\": \"conv:0\", \"column\": \"beat\"}, {\"pin\": \"osc:Waveform\", \"column\": \"shape\"}], \"record\": [\"osc:Out\"]}")
    foreach(row "patch-columns|patch^${own}/columns.json" "streaming-rows|run^${module}^--input-file^${own}/rows.csv")
      string(REPLACE "|" ";" fields "${row}")
      list(GET fields 0 name)
      list(GET fields 1 words)
      string(REPLACE "^" ";" words "${words}")
      modhost_expect(input-file-in-bounded-memory-${name} 0 "" REJECT "modhost: [^n]" PROGRAM sh
        ARGS -c "ulimit -v 40000 && exec \"$0\" \"$@\"" $<TARGET_FILE:modhost> ${words}
        --output ${own}/${name}.wav)
    endforeach()
    # Patch files of 6 million values, out of memory while they are read: as an input's values
    # (kept as their texts), and in a field that is none (in the JSON document, which is let go
    # from its leaves: the library's destructor of an array would take room for every value
    # first, and fail again).
    if(NOT EXISTS ${own}/six-million.json OR NOT EXISTS ${own}/six-million-unknown.json)
      string(REPEAT "0," 5999999 values)
      set(conv "{\"name\": \"conv\", \"library\": \"Module\"}")
      file(WRITE ${own}/six-million.json "{\"hold\": 1, \"instances\": [${conv}], \"inputs\": [{\"pin\": \"conv:0\", \"values\": [${values}0]}]}")
      file(WRITE ${own}/six-million-unknown.json "{\"instances\": [${conv}], \"padding\": [${values}0]}")
    endif()
    foreach(patch six-million six-million-unknown)
      modhost_expect(own-out-of-memory-reading-${patch} 3
        "modhost: environment: modhost itself failed while reading the patch file [^\n]*${patch}[.]json: out of memory \\(std::bad_alloc\\)"
        REJECT "terminate|crashed|module's" PROGRAM sh
        ARGS -c "ulimit -v 40000 && exec \"$0\" \"$@\"" $<TARGET_FILE:modhost> patch
        ${own}/${patch}.json --output /dev/null)
    endforeach()
  endif()

  # An output that outgrows what the process may write (ulimit -f, 256 KiB here) fails as a full
  # device does: the command stops at once, exit code 3, naming the output, and leaves no
  # temporary file (the folder's listing follows the output). Not under Wine: a wineserver
  # started under the limit would keep it.
  file(WRITE ${own}/limited.sh "ulimit -f 256\nfolder=$1\nshift\n\"$@\"\ncode=$?\nls -A \"$folder\"\nexit $code\n")
  foreach(row
      "csv|out.csv|--output"
      "wav|out.wav|--output"
      "log|out.log|--output^/dev/null^--block^1^--log")
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 file)
    list(GET fields 2 words)
    string(REPLACE "^" ";" words "${words}")
    set(limited ${own}/limited-${name})  # a folder of its own, listed after the command
    file(MAKE_DIRECTORY ${limited})
    modhost_expect(own-file-limit-${name} 3 "cannot write [^\n]*limited-${name}/${file}: File too large"
      REJECT "[.]tmp[0-9]|crashed|module's" PROGRAM sh
      ARGS ${own}/limited.sh ${limited} $<TARGET_FILE:modhost> run ${module} --frames 200000
      ${words} ${limited}/${file})
  endforeach()
endif()

# What a WAV file cannot hold (more than 4 GiB of samples) is refused before the first block,
# exit code 4, with the size in words and the value that asks for it: the pin_count where the
# record is left to its default, else /record. 2^24 frames of 4094 extra pins, or of 91 pins.
file(WRITE ${own}/wide-wav.json "{\"frames\": 16777216, \"instances\": [{\"name\": \"osc\", \"library\": \"Oscillator\", \"pin_count\": 4096}]}")
set(recorded "\"osc:Out\"")
foreach(pin RANGE 10 99)
  string(APPEND recorded ", \"osc:${pin}\"")
endforeach()
file(WRITE ${own}/recorded-wav.json "{\"frames\": 16777216, \"instances\": [{\"name\": \"osc\", \"library\": \"Oscillator\", \"pin_count\": 100}], \"record\": [${recorded}]}")
foreach(row
    "wide|/instances/0/pin_count: the recorded pins, 4094 channels of 16777216 frames come to 256 GiB of samples, more than a WAV file holds \\(4 GiB\\)"
    "recorded|/record: the recorded pins, 91 channels of 16777216 frames come to 5[.]69 GiB")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 regex)
  modhost_expect(own-wav-too-large-${name} 4 "${name}-wav.json: ${regex}"
    ABSENT ${own}/${name}.wav ARGS patch ${own}/${name}-wav.json --output ${own}/${name}.wav)
endforeach()

# SIGINT or SIGTERM while an output is written, to the whole process group (as Ctrl+C and
# `timeout -s INT` send it) or to modhost alone: the children end and no temporary file is left.
# `timeout` runs modhost as it does for a user (a shell's background command would ignore
# SIGINT) and passes a signal it gets on to modhost's group. The script waits until the child
# writes the temporary file (the parent's check of the output makes an empty one first),
# signals, and lists the folder before and after.
file(WRITE ${own}/interrupt.sh [[
folder=$1; sig=$2; whom=$3; shift 3
rm -f "$folder"/*
timeout -s KILL 300 "$@" &
runner=$!
i=0
while [ $i -lt 3000 ] && [ -z "$(find "$folder" -name '*.tmp*' -size +0)" ]; do
  sleep 0.01
  i=$((i+1))
done
echo "before: $(ls -A "$folder")"
if [ "$whom" = group ]; then kill -s "$sig" "$runner"; else kill -s "$sig" $(ps -o pid= --ppid "$runner"); fi
wait $runner
code=$?
i=0  # a Windows child removes its own file a moment after its parent ended (later under load)
while [ $i -lt 3000 ] && [ -n "$(find "$folder" -name '*.tmp*')" ]; do
  sleep 0.01
  i=$((i+1))
done
echo "after: $(ls -A "$folder")."
exit $code
]])
# Natively every row; under Wine a SIGTERM to the whole group ends every Wine process at once,
# before any code of modhost.exe runs, so that row is left out there.
# The exit status: natively the signal's (130, 143); the Windows build ends at Ctrl+C as Windows
# does, with STATUS_CONTROL_C_EXIT, of which Wine keeps the low byte (58).
set(interrupted_code 130)
if(WIN32)
  set(interrupted_code 58)
endif()
set(interrupt_rows "int-group|INT|group|${interrupted_code}"
  "int-alone|INT|alone|${interrupted_code}" "term-alone|TERM|alone|143")
set(interrupted this)  # this build's modhost
if(NOT WIN32)
  list(APPEND interrupted wine)  # the Windows build's DLL through this modhost
endif()
foreach(where IN LISTS interrupted)
  set(program ${modhost})
  set(library ${module})
  set(require)
  if(where STREQUAL "wine")
    set(library ${windows_module_dll})
    set(require REQUIRE ${library})
  endif()
  set(rows ${interrupt_rows})
  if(where STREQUAL "this" AND NOT WIN32)
    list(APPEND rows "term-group|TERM|group|143" "hup-alone|HUP|alone|129")
  endif()
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 signal)
    list(GET fields 2 whom)
    list(GET fields 3 code)
    if(where STREQUAL "wine")
      set(name wine-${name})
    endif()
    set(folder ${own}/interrupt-${name})
    file(MAKE_DIRECTORY ${folder})
    modhost_expect(own-interrupt-${name} ${code}
      "before: out[.]csv[.]tmp[0-9]+\n.*after: [.]" ${require} PROGRAM sh
      ARGS ${own}/interrupt.sh ${folder} ${signal} ${whom} ${program} run ${library}
      --frames 4194304 --output ${folder}/out.csv)
  endforeach()
endforeach()

# A child ended at its time-out while it writes an output (a CSV file of 4 Mi frames takes some
# seconds, their rendering a tenth of one) leaves no temporary file: its parent removes it. The
# listing goes to stderr, after modhost's message.
file(WRITE ${own}/listed.sh "folder=$1\nshift\n\"$@\"\ncode=$?\necho \"after: $(ls -A \"$folder\").\" >&2\nexit $code\n")
file(MAKE_DIRECTORY ${own}/timed-out)
modhost_expect(own-timeout-while-writing 3
  "writing --output [^\n]*timed-out/out.csv did not finish within 1 s; modhost's child process was ended\nafter: [.]"
  PROGRAM sh ARGS ${own}/listed.sh ${own}/timed-out ${modhost} run ${module} --frames 4194304
  --output ${own}/timed-out/out.csv --timeout 1)
