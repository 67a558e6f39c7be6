# What `cmake --install` puts under the prefix: the updater and the signer (bin/), the
# launcher kit's static libraries (lib/), its public headers (include/launcher_client/)
# and the CMake package QelVynUpdater (lib/cmake/QelVynUpdater/), whose
# QelVyn::launcher_client carries the include folder and, for linking only, the two
# libraries it is built on. A build of the kit alone installs the kit alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QelVynUpdater)

install(TARGETS launcher_client updater_records updater_platform EXPORT QelVynUpdaterTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/launcher/client/include/launcher_client
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

if(NOT QELVYN_CLIENT_ONLY)
  install(TARGETS qel_vyn_updater update_signer EXPORT QelVynUpdaterTargets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    # The debug information of each program, beside it (cmake/WindowsPrograms.cmake).
    install(FILES $<TARGET_FILE:qel_vyn_updater>.debug $<TARGET_FILE:update_signer>.debug
            DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

install(EXPORT QelVynUpdaterTargets NAMESPACE QelVyn:: DESTINATION ${_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QelVynUpdaterConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/QelVynUpdaterConfig.cmake
                              INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/QelVynUpdaterConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/QelVynUpdaterConfig.cmake
              ${PROJECT_BINARY_DIR}/package/QelVynUpdaterConfigVersion.cmake
        DESTINATION ${_package_dir})
