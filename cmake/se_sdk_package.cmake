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
