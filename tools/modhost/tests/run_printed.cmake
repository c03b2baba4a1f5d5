# Runs one command line that modhost printed, the way a user pastes it: through sh natively,
# from a batch file through cmd on Windows (under the emulator, when there is one), in `work`.
# Sets `code` to its exit code, `output` to what it printed on stdout and `output`_err to what
# it printed on stderr.
function(run_printed line index work shell emulator code output)
  if(shell STREQUAL "sh")
    set(replay sh -c "${line}")
  else()
    set(batch "${work}/replay-${index}.bat")
    file(WRITE "${batch}" "@${line}\r\n")
    set(replay ${emulator} cmd /c "${batch}")
  endif()
  message("replaying: ${line}")
  execute_process(COMMAND ${replay} WORKING_DIRECTORY "${work}" RESULT_VARIABLE replayed
    OUTPUT_VARIABLE again ERROR_VARIABLE again_err)
  message("${again}${again_err}")
  set(${code} "${replayed}" PARENT_SCOPE)
  set(${output} "${again}" PARENT_SCOPE)
  set(${output}_err "${again_err}" PARENT_SCOPE)
endfunction()
