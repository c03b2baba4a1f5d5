# CMake helpers for module authors, included by the se_sdk package (find_package(se_sdk)) and by
# the se_sdk folder of the source tree alike.
#
#   se_add_module(<target> <source>...)
#   se_add_validation_test(<target> [NAME <test>] [ARGS <modhost validate arguments>...]
#                          [GOLDEN <file> [RUN_ARGS <modhost run arguments>...]])

include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

# se_add_module(<target> <source>...)
#
# Builds the module library <target> from <source>... on the framework (se_sdk::se_sdk, linked
# PRIVATE): a MODULE library named <target>.dll on Windows and <target>.so on Linux, with no "lib"
# prefix, whose one export is "main", the entry that SE_MODULE_ENTRY(ClassName) (se_sdk/se_entry.h)
# defines in one of the sources. The target itself carries everything a host needs of the library,
# so that a toolchain file naming only the system and the compilers gives a correct module:
#   - 32-bit x86 with SSE2 arithmetic, -msse2 -mfpmath=sse (both builds compute alike);
#   - Windows: a generated module-definition file exporting the entry as "main" under the library
#     name <target>.dll, and the C++ and GCC runtimes linked statically, so that the DLL imports
#     system DLLs only;
#   - Linux: the package's version script (main and nothing else) and --no-undefined.
# A 64-bit configuration, a compiler other than GCC or Clang, or one that cannot generate SSE2 code
# stops the configure with what to use instead. A module that lacks SE_MODULE_ENTRY fails to link,
# naming se_module_main_from_SE_MODULE_ENTRY.
#
# <target> is an ordinary target afterwards: add sources, libraries and definitions to it as usual
# (target_sources, target_link_libraries(<target> PRIVATE ...)). OUTPUT_NAME may be changed; the
# Windows library name follows it.
function(se_add_module target)
  set(sources ${ARGN})
  if(NOT target OR NOT sources)
    message(FATAL_ERROR "se_add_module(<target> <source>...): give the target's name and its sources")
  endif()
  if(NOT TARGET se_sdk::se_sdk)
    message(FATAL_ERROR "se_add_module(${target}): se_sdk::se_sdk is not defined; call "
      "find_package(se_sdk 1.2 CONFIG REQUIRED) before it")
  endif()
  _se_sdk_check_platform(se_add_module ${target})

  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE se_sdk::se_sdk)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)

  # A module without SE_MODULE_ENTRY must not link. The linker script's assertion says so in
  # words; --require-defined also pulls the entry from a static library of the module's.
  set(entry se_module_main_from_SE_MODULE_ENTRY)
  set(entry_check ${CMAKE_CURRENT_BINARY_DIR}/${target}.se_entry_check.ld)
  set(entry_symbol ${entry})
  if(WIN32)
    set(entry_symbol _${entry})  # the C name as the linker sees it on 32-bit Windows
  endif()
  file(CONFIGURE OUTPUT ${entry_check} CONTENT "ASSERT(DEFINED(${entry_symbol}), \"se_add_module(${target}): no source of the module writes SE_MODULE_ENTRY(ClassName) from se_sdk/se_entry.h; \
write it once, at file scope, in the source that defines the module class\")\n")
  target_link_options(${target} PRIVATE -Wl,--require-defined=${entry_symbol} ${entry_check})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${entry_check})

  if(WIN32)
    # The library name in the export table follows the file name, OUTPUT_NAME included; quoted,
    # so that a name with spaces is one word to the linker.
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.se_module.def)
    file(GENERATE OUTPUT ${def}
      CONTENT "LIBRARY \"$<TARGET_FILE_NAME:${target}>\"\nEXPORTS\n    main = ${entry}\n")
    set_source_files_properties(${def} PROPERTIES GENERATED TRUE)
    target_sources(${target} PRIVATE ${def})
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    set(map ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/se_module.map)
    target_link_options(${target} PRIVATE -m32 -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    # Clang's sanitizer runtimes live in the instrumented executable that loads the module, so
    # such a module has undefined references by design; everything else must resolve.
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# Stops the configure unless this build makes 32-bit x86 code with SSE2 arithmetic with GCC or
# Clang, the only libraries the host loads.
function(_se_sdk_check_platform caller target)
  string(CONCAT use "Configure for 32-bit x86: for the Windows DLL a MinGW-w64 i686 cross "
    "compiler (CMAKE_SYSTEM_NAME Windows, CMAKE_CXX_COMPILER i686-w64-mingw32-g++), natively "
    "gcc/g++ with -m32 (CMAKE_C_FLAGS, CMAKE_CXX_FLAGS and the linker flags; a toolchain file is "
    "the usual place).")
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
    message(FATAL_ERROR "${caller}(${target}): this is a ${bits}-bit build, but the host loads "
      "32-bit x86 modules only. ${use}")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "${caller}(${target}): the compiler is ${CMAKE_CXX_COMPILER_ID}; modules "
      "are built with GCC or Clang. ${use}")
  endif()
  set(CMAKE_REQUIRED_FLAGS "-msse2 -mfpmath=sse")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#if !defined(__i386__) || !defined(__SSE2__) || !defined(__SSE2_MATH__)
#error "no SSE2 arithmetic on 32-bit x86"
#endif
int main() { return 0; }
]] SE_SDK_COMPILER_HAS_SSE2)
  if(NOT SE_SDK_COMPILER_HAS_SSE2)
    message(FATAL_ERROR "${caller}(${target}): ${CMAKE_CXX_COMPILER} does not generate 32-bit x86 "
      "code with SSE2 arithmetic (-msse2 -mfpmath=sse), which every module is built with. ${use}")
  endif()
endfunction()

# se_add_validation_test(<target> [NAME <test>] [ARGS <argument>...]
#                        [GOLDEN <file> [RUN_ARGS <argument>...]])
#
# Adds the CTest <test> (default <target>.validate) that runs the package's validator,
# se_sdk::modhost, as `modhost validate <module> --junit <report> <argument>...` on the module
# <target>, and passes when every contract check passes. The JUnit report is written beside the
# build, to <test>.junit.xml in the current binary directory. A Windows module is validated by the
# Windows modhost.exe through CMAKE_CROSSCOMPILING_EMULATOR, or through wine when the toolchain
# names no emulator. ARGS go to `modhost validate` (for example --seed 7, --check <name>).
#
# GOLDEN adds a second CTest, <test>.golden (default <target>.golden), that renders a session with
# `modhost run <module> <RUN_ARGS>... --expect <file>` and passes when the rendering matches the
# golden file, a CSV table or WAV file that `modhost run <module> <RUN_ARGS>... --output <file>`
# wrote earlier (a relative <file> lies in the current source directory). So a changed sound
# fails the build's tests. RUN_ARGS may hold --tolerance X to allow an absolute difference.
function(se_add_validation_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;GOLDEN" "ARGS;RUN_ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "se_add_validation_test(${target}): unexpected "
      "'${arg_UNPARSED_ARGUMENTS}'; modhost's own options go after ARGS or RUN_ARGS")
  endif()
  if(arg_RUN_ARGS AND NOT arg_GOLDEN)
    message(FATAL_ERROR "se_add_validation_test(${target}): RUN_ARGS without GOLDEN; they are "
      "the options of the session that is compared with the GOLDEN file")
  endif()
  if("GOLDEN" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "se_add_validation_test(${target}): GOLDEN needs the golden file")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "se_add_validation_test(${target}): no target ${target}; make the module "
      "with se_add_module(${target} <source>...) first")
  endif()
  set(name ${target}.validate)
  set(golden_name ${target}.golden)
  if(NOT "${arg_NAME}" STREQUAL "")  # any name, "n" or "off" too
    set(name ${arg_NAME})
    set(golden_name ${arg_NAME}.golden)
  endif()
  if(arg_GOLDEN)
    cmake_path(ABSOLUTE_PATH arg_GOLDEN BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${arg_GOLDEN})
      # Not fatal: the module must be built before its first rendering can be written.
      string(REPLACE ";" " " run_args "${arg_RUN_ARGS}")
      message(WARNING "se_add_validation_test(${target}): the golden file ${arg_GOLDEN} does not "
        "exist (yet), so ${golden_name} fails; write it with: modhost run <${target} library> "
        "${run_args} --output ${arg_GOLDEN}")
    endif()
  endif()
  set(report ${CMAKE_CURRENT_BINARY_DIR}/${name}.junit.xml)
  # The in-tree modhost may be defined after this call; the check waits for the whole tree.
  # (A deferred call expands its arguments when it runs, so the name is written in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL \
_se_sdk_require_modhost [[${target}]])")

  set(launcher)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set(launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    elseif(WIN32 AND CMAKE_HOST_UNIX)
      find_program(SE_SDK_WINE NAMES wine wine-stable DOC "Wine, which runs modhost.exe")
      if(SE_SDK_WINE)
        set(launcher ${SE_SDK_WINE})
      endif()
    endif()
    if(NOT launcher)
      # A validation that cannot run does not pass: the test fails and says why.
      string(CONCAT why "se_add_validation_test(${target}): nothing here runs the "
        "${CMAKE_SYSTEM_NAME} modhost; install Wine or set CMAKE_CROSSCOMPILING_EMULATOR in the "
        "toolchain file")
      message(WARNING "${why}")
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.cannot-run.cmake)
      file(WRITE ${script} "message(FATAL_ERROR \"${why}\")\n")
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -P ${script})
      if(arg_GOLDEN)
        add_test(NAME ${golden_name} COMMAND ${CMAKE_COMMAND} -P ${script})
      endif()
      return()
    endif()
  endif()
  add_test(NAME ${name}
    COMMAND ${launcher} $<TARGET_FILE:se_sdk::modhost> validate $<TARGET_FILE:${target}>
            --junit ${report} ${arg_ARGS})
  set(tests ${name})
  if(arg_GOLDEN)
    add_test(NAME ${golden_name}
      COMMAND ${launcher} $<TARGET_FILE:se_sdk::modhost> run $<TARGET_FILE:${target}>
              ${arg_RUN_ARGS} --expect ${arg_GOLDEN})
    list(APPEND tests ${golden_name})
  endif()
  if(WIN32)
    set_tests_properties(${tests} PROPERTIES
      ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()
endfunction()

function(_se_sdk_require_modhost target)
  if(NOT TARGET se_sdk::modhost)
    message(FATAL_ERROR "se_add_validation_test(${target}): no se_sdk::modhost here; it comes "
      "with the installed package (find_package(se_sdk)), not with the se_sdk folder alone")
  endif()
endfunction()
