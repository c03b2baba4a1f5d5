# The sanitizers, as one switch: PULVANE_SANITIZE builds every target of the tree with
# AddressSanitizer and UndefinedBehaviorSanitizer, any undefined behaviour fatal; with
# PULVANE_FUZZ the code is also instrumented for libFuzzer's coverage. The flags go into
# CMAKE_<LANG>_FLAGS, so that every folder (and the module helpers, which look there) sees them.
option(PULVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PULVANE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "PULVANE_SANITIZE is for the native build")
  endif()
  set(sanitizers address,undefined)
  if(PULVANE_FUZZ)
    set(sanitizers fuzzer-no-link,${sanitizers})
  endif()
  set(sanitize_flags "-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer")
  string(APPEND CMAKE_C_FLAGS " ${sanitize_flags}")
  string(APPEND CMAKE_CXX_FLAGS " ${sanitize_flags}")
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " -fsanitize=address,undefined")
  endforeach()
elseif(PULVANE_FUZZ)
  message(FATAL_ERROR "PULVANE_FUZZ needs PULVANE_SANITIZE (use the fuzz preset)")
endif()
