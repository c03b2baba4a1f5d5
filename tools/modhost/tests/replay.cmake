# Runs a failing modhost validate, takes the replay commands it prints and runs each one as
# printed, the way a user pastes it: through sh natively, from a batch file through cmd on
# Windows (under the emulator, when there is one).
#   cmake -DCOMMAND="prog^^arg^^..." -DLIBRARY=path -DCOPY=path -DSHELL=sh|cmd
#         [-DEMULATOR=wine] -DEXPECT_REPLAYS=N -DEXPECT_REGEX=re -DWORK=folder -P replay.cmake
# LIBRARY is copied to COPY first (a folder name a shell must have quoted); COMMAND names COPY.
# Each replay must end with the failure's exit code and print EXPECT_REGEX in this process.
include(${CMAKE_CURRENT_LIST_DIR}/run_printed.cmake)
if(DEFINED REQUIRE AND NOT EXISTS "${REQUIRE}")
  message("skipped: ${REQUIRE} does not exist")
  return()
endif()
get_filename_component(copy_folder "${COPY}" DIRECTORY)
file(MAKE_DIRECTORY "${copy_folder}" "${WORK}")
file(COPY_FILE "${LIBRARY}" "${COPY}")
string(REPLACE "^^" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
string(REPLACE "\r" "" out "${out}")
if(NOT out MATCHES "\nreplay a check in this process with:\n(.*)$")
  message(FATAL_ERROR "no replay hint (exit code ${code})")
endif()
string(REGEX MATCHALL "  [^\n]+" lines "${CMAKE_MATCH_1}")
list(LENGTH lines count)
if(NOT count EQUAL EXPECT_REPLAYS)
  message(FATAL_ERROR "${count} replay commands, expected ${EXPECT_REPLAYS}")
endif()
set(index 0)
foreach(line IN LISTS lines)
  string(SUBSTRING "${line}" 2 -1 line)
  run_printed("${line}" ${index} "${WORK}" "${SHELL}" "${EMULATOR}" replayed again)
  if(NOT replayed STREQUAL "${code}")
    message(FATAL_ERROR "the replay ended with exit code ${replayed}, the run with ${code}")
  endif()
  if(NOT again MATCHES "in this process.*${EXPECT_REGEX}")
    message(FATAL_ERROR "the replay does not print, in this process: ${EXPECT_REGEX}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
