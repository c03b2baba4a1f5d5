# Renders a module with `modhost run` into ALONE, then a patch of its instances side by side with
# `modhost patch` (its command given --expect ALONE and --output OUTPUT), and checks the patch's
# exit code; where it is 0, the patch's CSV must be run's byte for byte.
#   cmake -DRUN="prog^^arg^^..." -DPATCH="prog^^arg^^..." -DALONE=path -DOUTPUT=path
#         -DEXPECT_CODE=N -P patch_as_run.cmake
file(REMOVE "${ALONE}" "${OUTPUT}")
string(REPLACE "^^" ";" RUN "${RUN}")
string(REPLACE "^^" ";" PATCH "${PATCH}")
execute_process(COMMAND ${RUN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "run: exit code ${code}, expected 0")
endif()
execute_process(COMMAND ${PATCH} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT code STREQUAL "${EXPECT_CODE}")
  message(FATAL_ERROR "patch: exit code ${code}, expected ${EXPECT_CODE}")
endif()
if(EXPECT_CODE STREQUAL "0")
  file(READ "${ALONE}" alone HEX)
  file(READ "${OUTPUT}" patched HEX)
  if(NOT alone STREQUAL patched)
    file(READ "${ALONE}" alone)
    file(READ "${OUTPUT}" patched)
    message(FATAL_ERROR "the patch's CSV is not run's:\n${patched}\nrun's:\n${alone}")
  endif()
endif()
