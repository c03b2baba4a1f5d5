# Checks a configured SDK build tree through CMake's file API (the codemodel-v2 query must exist
# before the configure): it holds only the framework, modhost and the libraries under it, and
# nothing of GoogleTest or Google Benchmark, neither by target name nor from a folder outside the
# source tree (such as GoogleTest's sources).
#   cmake -DBUILD=<build tree> -P check_sdk_tree.cmake
cmake_minimum_required(VERSION 3.25)
set(author_folders . se_sdk tools/hostlib tools/modhost packaging/sdk)

file(GLOB indexes ${BUILD}/.cmake/api/v1/reply/index-*.json)
if(NOT indexes)
  message(FATAL_ERROR "${BUILD} has no file API reply: create "
    "${BUILD}/.cmake/api/v1/query/codemodel-v2 before configuring")
endif()
list(GET indexes -1 index)
file(READ ${index} json)
string(JSON codemodel_file GET "${json}" reply codemodel-v2 jsonFile)
file(READ ${BUILD}/.cmake/api/v1/reply/${codemodel_file} codemodel)
string(JSON configuration GET "${codemodel}" configurations 0)

set(faults "")
string(JSON directory_count LENGTH "${configuration}" directories)
math(EXPR last "${directory_count} - 1")
set(directories "")
foreach(i RANGE ${last})
  string(JSON source GET "${configuration}" directories ${i} source)
  list(APPEND directories ${source})
  if(NOT source IN_LIST author_folders)
    string(APPEND faults "\n  the folder ${source} is part of the tree")
  endif()
endforeach()

string(JSON target_count LENGTH "${configuration}" targets)
math(EXPR last "${target_count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${configuration}" targets ${i} name)
  string(JSON directory GET "${configuration}" targets ${i} directoryIndex)
  list(GET directories ${directory} source)
  if(name MATCHES "^(gtest|gmock|benchmark)")
    string(APPEND faults "\n  the target ${name} (in ${source}) belongs to the test stack")
  endif()
endforeach()

if(faults)
  message(FATAL_ERROR "the SDK build tree ${BUILD} holds more than an author needs:${faults}\n"
    "Leave such folders out in the sdk presets (PULVANE_SKIP in CMakePresets.json).")
endif()
message(STATUS "SDK build tree ${BUILD}: ${target_count} targets, all in ${author_folders}")
