# What makes a rebuild of the same commit byte-identical, wherever and whenever it runs
# (scripts/reproducible.sh builds twice and compares):
#   - no build path in any object (PULVANE_REPRODUCIBLE_PATHS): in the file names the compiler
#     records (__FILE__, debug information) the source tree is /pulvane and the build tree
#     /pulvane/build, wherever they lie (absolute, so that addr2line prints them as they are);
#   - no time stamp in a Windows binary's PE header or export directory;
#   - archives made by pulvane_reproducible_cpack() or cmake/reproducible_archive.cmake.
# And pulvane_split_symbols(<target>): a shipped Windows binary without debug sections, its
# symbols in <binary>.debug beside it.

# The trees that make what ships (the win32 and sdk presets) record /pulvane; the others keep
# this machine's folders, which debuggers and editors open as they are.
option(PULVANE_REPRODUCIBLE_PATHS
  "Record source and build folders as /pulvane and /pulvane/build, as the shipped files do" OFF)
if(PULVANE_REPRODUCIBLE_PATHS)
  # The build tree's map last: the build tree lies inside the source tree in the presets'
  # layout, and GCC and Clang apply the last map that matches.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/pulvane"
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=/pulvane/build")
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# pulvane_reproducible_cpack(): call before include(CPack). CPack's own archive depends on the
# order in which the file system lists the staged files, the umask, the time zone (a zip entry's
# time is local time) and the user; cmake/reproducible_archive.cmake makes it again from the same
# files.
macro(pulvane_reproducible_cpack)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_archive.cmake)
  set(CPACK_PULVANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})  # the commit whose time the entries get
endmacro()

# pulvane_split_symbols(<target>): the Windows executable or DLL <target> is linked, then its
# debug sections move into <file>.debug beside it (with a copy of the symbol table), and a GNU
# debug link (the .debug file's name and CRC) takes their place: debuggers and addr2line find
# the debug information by it.
# Everything the program is built from in this tree (its own objects and those of its static and
# object libraries here) gets line tables (-g1), so that an address in a crash report names a
# source line. The tests run the stripped file, as it ships.
function(pulvane_split_symbols target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "pulvane_split_symbols(${target}): no objcopy of the toolchain found")
  endif()
  # The link runs through this launcher, which splits the symbols when the link succeeds: a
  # POST_BUILD command would have to be added in the folder that defines the target.
  set(launcher ${PROJECT_SOURCE_DIR}/cmake/link_and_split_symbols.sh)
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${launcher} ${CMAKE_OBJCOPY})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${launcher})
  _pulvane_line_tables(${target})
endfunction()

function(_pulvane_line_tables target)
  get_target_property(done ${target} PULVANE_LINE_TABLES)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(done OR imported OR type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set_property(TARGET ${target} PROPERTY PULVANE_LINE_TABLES ON)
  target_compile_options(${target} PRIVATE -g1)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(NOT TARGET ${library})
      continue()
    endif()
    get_target_property(aliased ${library} ALIASED_TARGET)
    if(aliased)
      set(library ${aliased})
    endif()
    get_target_property(type ${library} TYPE)
    if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      _pulvane_line_tables(${library})
    endif()
  endforeach()
endfunction()

# pulvane_symbols_archive(<target>...): call before include(CPack). cpack then also makes
# <package file name>-symbols.zip beside the package, holding the <file>.debug of each Windows
# binary <target> (pulvane_split_symbols) in one top folder of that name, and its .sha256: made
# with the package, it carries the same time.
macro(pulvane_symbols_archive)
  foreach(symbols_target ${ARGN})
    set(symbols_path ${PROJECT_BINARY_DIR}/symbols/${symbols_target}.path)
    file(GENERATE OUTPUT ${symbols_path} CONTENT "$<TARGET_FILE:${symbols_target}>.debug")
    list(APPEND CPACK_PULVANE_SYMBOLS ${symbols_path})
  endforeach()
endmacro()
