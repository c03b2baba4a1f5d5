# Runs one modhost command and checks its exit code and output:
#   cmake -DCOMMAND="prog^^arg^^..." -DEXPECT_CODE=N [-DEXPECT_REGEX=re] [-DREJECT_REGEX=re]
#         [-DEXPECT_FILE=path -DFILE_REGEX=re] [-DABSENT_FILE=path] [-DREQUIRE=path]
#         -P expect.cmake
# ABSENT_FILE is removed before the command and must not exist after it (an output not written).
# A REQUIRE path that does not exist skips the test: it says "skipped: " and stops (CMake 3.25
# has no exit code of choice for a script; the test's SKIP_REGULAR_EXPRESSION takes the line).
if(DEFINED REQUIRE AND NOT EXISTS "${REQUIRE}")
  message("skipped: ${REQUIRE} does not exist")
  return()
endif()
if(DEFINED EXPECT_FILE)
  file(REMOVE "${EXPECT_FILE}")
endif()
if(DEFINED ABSENT_FILE)
  file(REMOVE "${ABSENT_FILE}")
endif()
string(REPLACE "^^" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
message("${all}")
if(NOT code STREQUAL "${EXPECT_CODE}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECT_CODE}")
endif()
if(DEFINED EXPECT_REGEX AND NOT all MATCHES "${EXPECT_REGEX}")
  message(FATAL_ERROR "output does not match: ${EXPECT_REGEX}")
endif()
if(DEFINED REJECT_REGEX AND all MATCHES "${REJECT_REGEX}")
  message(FATAL_ERROR "output matches what it must not: ${REJECT_REGEX}")
endif()
if(DEFINED EXPECT_FILE)
  file(READ "${EXPECT_FILE}" content)
  if(NOT content MATCHES "${FILE_REGEX}")
    message(FATAL_ERROR "${EXPECT_FILE} does not match: ${FILE_REGEX}\n${content}")
  endif()
endif()
if(DEFINED ABSENT_FILE AND EXISTS "${ABSENT_FILE}")
  message(FATAL_ERROR "${ABSENT_FILE} was written")
endif()
