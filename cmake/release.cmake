# The release a host user downloads, from the Windows build: Pulvane-<version>-win32.zip with
# Module.dll, a plain-text guide (README.txt), the licence terms of the module's about text
# (LICENSE.txt) and SHA256SUMS over those three, beside it the archive's own .sha256 and the
# DLL's symbols, Pulvane-<version>-win32-symbols.zip. A rebuild of the same commit makes the same
# bytes (cmake/reproducible.cmake).
# `cmake --build --preset win32 --target package` (or cpack in build/win32) makes it; the files
# are installed only into the archive, never by a plain `cmake --install`.
set(release_dir ${PROJECT_BINARY_DIR}/release)
set(release_files Module.dll README.txt LICENSE.txt)

# The guide's table is README.md's, which readme_demo_table checks against the module itself.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "<!-- demo-table:start -->" start)
string(FIND "${readme}" "<!-- demo-table:end -->" end)
math(EXPR length "${end} - ${start}")
string(SUBSTRING "${readme}" ${start} ${length} table_block)
# Only the line break before the closing fence goes: the header keeps its leading spaces, so the
# columns stay aligned.
string(REGEX MATCH "```\n(.*)```" _ "${table_block}")
string(REGEX REPLACE "\n+$" "" PULVANE_DEMO_TABLE "${CMAKE_MATCH_1}")
if(NOT PULVANE_DEMO_TABLE)
  message(FATAL_ERROR "README.md has no demo table between its demo-table markers")
endif()
# The text files have Windows line ends: the archive is for Windows users and their editors.
# (The line ends inside a substituted value are the value's own.)
string(REPLACE "\n" "\r\n" PULVANE_DEMO_TABLE "${PULVANE_DEMO_TABLE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/host-guide.txt.in ${release_dir}/README.txt @ONLY
  NEWLINE_STYLE CRLF)

# The licence terms are the about text after its name, description, version and blank line;
# release_archive compares them with what the built module says.
file(READ ${PROJECT_SOURCE_DIR}/module/Module.cpp converter_source)
string(REGEX MATCH "kAbout\\[\\] =([^;]*);" _ "${converter_source}")
string(REGEX MATCHALL "\"[^\"]*\"" pieces "${CMAKE_MATCH_1}")
list(TRANSFORM pieces REPLACE "^\"(.*)\"$" "\\1")
string(REPLACE ";" "" about "${pieces}")
string(REPLACE "\\n" ";" about_lines "${about}")
list(SUBLIST about_lines 4 -1 licence_lines)
list(JOIN licence_lines "\n" licence)
file(CONFIGURE OUTPUT ${release_dir}/LICENSE.txt CONTENT "${licence}\n" NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${release_dir}/SHA256SUMS
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Module> ${release_dir}/Module.dll
  COMMAND ${CMAKE_COMMAND} -E sha256sum ${release_files} > SHA256SUMS
  WORKING_DIRECTORY ${release_dir}
  DEPENDS Module ${release_dir}/README.txt ${release_dir}/LICENSE.txt
  COMMENT "Release files and their SHA-256 sums")
add_custom_target(release_files ALL DEPENDS ${release_dir}/SHA256SUMS)

list(TRANSFORM release_files PREPEND ${release_dir}/)
install(FILES ${release_files} ${release_dir}/SHA256SUMS DESTINATION .
  COMPONENT release EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Pulvane)
set(CPACK_PACKAGE_VENDOR "the Pulvane module authors")
set(CPACK_PACKAGE_VERSION ${SE_SDK_VERSION})
set(CPACK_PACKAGE_FILE_NAME Pulvane-${SE_SDK_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${release_dir})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};release;/")
set(CPACK_SOURCE_GENERATOR "")
pulvane_reproducible_cpack()
# Beside the release zip, the shipped Module.dll's symbols for reading crash addresses
# (docs/release.md): Pulvane-<version>-win32-symbols.zip, with Module.dll.debug.
pulvane_symbols_archive(Module)
include(CPack)

# The archive made and checked as a host user receives it.
if(PULVANE_TESTS AND TARGET modhost)
  string(REPLACE ";" "^^" describe
    "${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:modhost>;describe;$<TARGET_FILE:Module>")
  add_test(NAME release_archive
    COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND}
            -DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake -DDIR=${release_dir}
            -DVERSION=${SE_SDK_VERSION} -DDLL=$<TARGET_FILE:Module> "-DDESCRIBE=${describe}"
            -DREADME=${PROJECT_SOURCE_DIR}/README.md -DOBJDUMP=${CMAKE_OBJDUMP}
            -DADDR2LINE=${CMAKE_ADDR2LINE}
            -P ${PROJECT_SOURCE_DIR}/packaging/check_release.cmake)
  set_tests_properties(release_archive PROPERTIES
    ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endif()
