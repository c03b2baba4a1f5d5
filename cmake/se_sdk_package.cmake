# The installed se_sdk package: `cmake --install build/<preset> --prefix P` puts the framework's
# headers, its static library, the CMake package (se_sdkConfig.cmake, its version file, the
# se_add_module helpers) and modhost into P. The Linux and the Windows build may share one P:
# libraries and exported targets are installed per platform, the rest is the same for both.
# Tests, benchmarks, fuzzing and the verifier are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(se_sdk_platform windows-i686)
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-i686 se_sdk_platform)
endif()
set(se_sdk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/se_sdk)
set(se_sdk_component se_sdk)

install(TARGETS se_sdk EXPORT se_sdk-targets COMPONENT ${se_sdk_component}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/se_sdk/${se_sdk_platform}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${SE_SDK_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/se_sdk COMPONENT ${se_sdk_component})
if(TARGET modhost)
  add_executable(se_sdk::modhost ALIAS modhost)
  install(TARGETS modhost EXPORT se_sdk-targets COMPONENT ${se_sdk_component}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(EXPORT se_sdk-targets NAMESPACE se_sdk:: COMPONENT ${se_sdk_component}
  FILE se_sdk-${se_sdk_platform}-targets.cmake DESTINATION ${se_sdk_cmake_dir})

configure_package_config_file(se_sdk/cmake/se_sdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/se_sdk/se_sdkConfig.cmake INSTALL_DESTINATION ${se_sdk_cmake_dir})
# The word size is checked by se_add_module, which says what to use instead; the version file's
# own check would only reject the package without a reason.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/se_sdk/se_sdkConfigVersion.cmake
  VERSION ${SE_SDK_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${PROJECT_BINARY_DIR}/se_sdk/se_sdkConfig.cmake
  ${PROJECT_BINARY_DIR}/se_sdk/se_sdkConfigVersion.cmake
  se_sdk/cmake/se_sdk_module.cmake se_sdk/cmake/se_module.map
  DESTINATION ${se_sdk_cmake_dir} COMPONENT ${se_sdk_component})

# What an author reads and starts from, beside the package: the guides in share/doc/se_sdk, the
# template project in share/se_sdk/template (as it is in this tree, without build trees of its
# own), the examples in share/se_sdk/examples, and a README at the prefix's top that says what is
# where. The guides' links to the template and the examples are rewritten for the prefix's
# layout; links to the rest of the project become plain text.
set(se_sdk_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/se_sdk)
set(se_sdk_template_dir ${CMAKE_INSTALL_DATADIR}/se_sdk/template)
set(se_sdk_examples_dir ${CMAKE_INSTALL_DATADIR}/se_sdk/examples)
set(se_sdk_docs_build ${PROJECT_BINARY_DIR}/se_sdk/doc)
foreach(guide writing-modules.md modhost.md framework.md)
  set(source ${PROJECT_SOURCE_DIR}/docs/${guide})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  file(RELATIVE_PATH template_link /${se_sdk_doc_dir} /${se_sdk_template_dir})
  file(RELATIVE_PATH examples_link /${se_sdk_doc_dir} /${se_sdk_examples_dir})
  # The guide's other links out of docs/ have no target in the prefix: their text stays, as
  # plain text.
  string(REPLACE "](../templates/module)" "](<template>)" text "${text}")
  string(REGEX REPLACE "\\]\\(\\.\\./examples/([^)]*)\\)" "](<examples>/\\1)" text "${text}")
  string(REGEX REPLACE "\\[([^]\n]*)\\]\\(\\.\\./[^)]*\\)" "\\1" text "${text}")
  string(REPLACE "](<template>)" "](${template_link})" text "${text}")
  string(REPLACE "](<examples>/" "](${examples_link}/" text "${text}")
  set(copy ${se_sdk_docs_build}/${guide})
  if(EXISTS ${copy})
    file(READ ${copy} previous)
  endif()
  if(NOT EXISTS ${copy} OR NOT previous STREQUAL text)
    file(WRITE ${copy} "${text}")
  endif()
  install(FILES ${copy} DESTINATION ${se_sdk_doc_dir} COMPONENT ${se_sdk_component})
endforeach()
# The pictures the guides show.
install(DIRECTORY docs/images/ DESTINATION ${se_sdk_doc_dir}/images COMPONENT ${se_sdk_component})
install(DIRECTORY templates/module/ DESTINATION ${se_sdk_template_dir}
  COMPONENT ${se_sdk_component} PATTERN build EXCLUDE PATTERN CMakeUserPresets.json EXCLUDE)
# The examples as a project of their own, built on the package like the template (with its
# presets and toolchain files): packaging/sdk/examples/CMakeLists.txt adds the gain and the
# oscillator, their validation and golden-file tests, and the patches' golden files. The
# oscillator's binary-interface test needs the project's test helpers and stays behind.
install(DIRECTORY examples/gain examples/oscillator examples/patches
  DESTINATION ${se_sdk_examples_dir} COMPONENT ${se_sdk_component}
  PATTERN oscillator_test.cpp EXCLUDE)
install(FILES packaging/sdk/examples/CMakeLists.txt packaging/sdk/examples/README.md
  templates/module/CMakePresets.json
  DESTINATION ${se_sdk_examples_dir} COMPONENT ${se_sdk_component})
install(DIRECTORY templates/module/cmake DESTINATION ${se_sdk_examples_dir}
  COMPONENT ${se_sdk_component})
string(REGEX MATCH "^[0-9]+[.][0-9]+" SE_SDK_VERSION_MAJOR_MINOR ${SE_SDK_VERSION})
configure_file(packaging/sdk/prefix-readme.md.in ${PROJECT_BINARY_DIR}/se_sdk/README.md @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/se_sdk/README.md DESTINATION . COMPONENT ${se_sdk_component})
