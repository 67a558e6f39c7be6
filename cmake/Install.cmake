# What `cmake --install` puts under the prefix: the updater and the signer (bin/), the
# launcher kit's static libraries (lib/), its public headers (include/launcher_client/,
# include/launcher_fetch/, and the contract's headers they include, include/launcher_contract/) and the CMake package QelVynUpdater (lib/cmake/QelVynUpdater/),
# whose QelVyn::launcher_client and QelVyn::launcher_fetch carry the include folder and,
# for linking only, the libraries they are built on (libzstd among them, for the fetch
# library's patches): the fetch library carries the keys
# this build trusts, the same keys as the updater installed beside it. A build of the kit
# alone installs the launcher library alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QelVynUpdater)

set(_kit_libraries launcher_client launcher_contract launcher_platform)
if(NOT QELVYN_CLIENT_ONLY)
  list(APPEND _kit_libraries launcher_fetch updater_core updater_trust_anchors updater_patch_decoder)
endif()
install(TARGETS ${_kit_libraries} EXPORT QelVynUpdaterTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The patch decoder links libzstd: on Windows the archive that this build compiled from
# Debian's source (cmake/Zstd.cmake), installed beside the kit; on Linux Debian's
# libzstd, which the package's config finds.
if(NOT QELVYN_CLIENT_ONLY AND WIN32)
  install(FILES ${QELVYN_ZSTD_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME libqelvyn_zstd.a)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/launcher/client/include/launcher_client
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The two headers of the contract that the kit's public headers include (the exit
# statuses and the verification report); the rest of the contract stays inside the build.
install(FILES ${PROJECT_SOURCE_DIR}/launcher/contract/include/launcher_contract/exit_status.h
              ${PROJECT_SOURCE_DIR}/launcher/contract/include/launcher_contract/verification_report.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/launcher_contract)

# What the package's config tells a project about the keys (QelVynUpdater_TRUSTED_KEY_IDS).
set(QELVYN_PACKAGE_FETCH OFF)
set(QELVYN_PACKAGE_KEY_IDS "")
set(QELVYN_PACKAGE_MINIMUM_SEQUENCE "")
if(NOT QELVYN_CLIENT_ONLY)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/launcher/fetch/include/launcher_fetch
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  # The updater under the name an install gives it, on every system: what a launcher's
  # project copies into its install is then named as the install needs it.
  install(PROGRAMS $<TARGET_FILE:qel_vyn_updater> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME qel_vyn_updater.exe)
  install(TARGETS update_signer EXPORT QelVynUpdaterTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    # The debug information of each program, beside it (cmake/WindowsPrograms.cmake).
    install(FILES $<TARGET_FILE:qel_vyn_updater>.debug $<TARGET_FILE:update_signer>.debug
            DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(QELVYN_PACKAGE_FETCH ON)
  set(QELVYN_PACKAGE_KEY_IDS "${UPDATER_TRUSTED_KEY_ID}")
  foreach(entry IN LISTS UPDATER_ADDITIONAL_TRUSTED_KEYS)
    if(entry MATCHES "^([^:]+):")
      list(APPEND QELVYN_PACKAGE_KEY_IDS "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(QELVYN_PACKAGE_MINIMUM_SEQUENCE "${UPDATER_MINIMUM_SEQUENCE}")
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
