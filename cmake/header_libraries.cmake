# The header-only libraries the tools use: CLI11 (command lines) and nlohmann-json (JSON).
# Both builds get them from the Debian packages. The include path holds a folder of this build
# tree with links to the two libraries' own header folders and nothing else, so that the
# MinGW build never sees the native system headers beside them in /usr/include.
set(PULVANE_HEADER_LIBRARIES_ROOT /usr/include CACHE PATH
    "Folder that holds the CLI/ (libcli11-dev) and nlohmann/ (nlohmann-json3-dev) headers")
set(header_libraries_dir ${CMAKE_BINARY_DIR}/header_libraries/include)
file(MAKE_DIRECTORY ${header_libraries_dir})
foreach(library CLI nlohmann)
  set(source ${PULVANE_HEADER_LIBRARIES_ROOT}/${library})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "${source} is missing: install libcli11-dev and nlohmann-json3-dev "
                        "(scripts/install-deps.sh)")
  endif()
  file(CREATE_LINK ${source} ${header_libraries_dir}/${library} SYMBOLIC)
endforeach()

add_library(header_libraries INTERFACE)
target_include_directories(header_libraries SYSTEM INTERFACE ${header_libraries_dir})
