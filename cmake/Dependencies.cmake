# Third-party libraries, all from Debian packages (see scripts/install-dependencies.sh).

# nlohmann/json is header-only, and needed while building: the launcher kit reads the
# updater's records with it, so a project that links the built or installed kit needs
# neither its headers nor anything else of it. A cross build must not see the host's
# /usr/include, so its headers are copied into a folder of their own.
set(UPDATER_JSON_INCLUDE ${PROJECT_BINARY_DIR}/third_party/include)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found: run scripts/install-dependencies.sh")
endif()
file(COPY /usr/include/nlohmann DESTINATION ${UPDATER_JSON_INCLUDE})
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${UPDATER_JSON_INCLUDE})

# The launcher kit needs nothing more.
if(QELVYN_CLIENT_ONLY)
  return()
endif()

# libgcrypt: SHA-256, SHA-512 and Ed25519.
add_library(gcrypt_static INTERFACE)
if(WIN32)
  set(_sysroot /usr/${MINGW_TRIPLE})
  foreach(_lib gcrypt gpg-error)
    if(NOT EXISTS ${_sysroot}/lib/lib${_lib}.a)
      message(FATAL_ERROR "${_sysroot}/lib/lib${_lib}.a not found: run scripts/install-dependencies.sh")
    endif()
  endforeach()
  target_link_libraries(gcrypt_static INTERFACE ${_sysroot}/lib/libgcrypt.a ${_sysroot}/lib/libgpg-error.a ws2_32)
else()
  find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
  find_library(GPG_ERROR_LIBRARY gpg-error REQUIRED)
  target_link_libraries(gcrypt_static INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY})
endif()

# libzstd: the patches between releases (cmake/Zstd.cmake).
include(Zstd)

# GoogleTest, compiled from the sources that libgtest-dev installs (the same way for every build).
if(UPDATER_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found: run scripts/install-dependencies.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  # A cross build lists its tests when ctest runs them (through the emulator), not while
  # building, so that the build never starts wine.
  if(CMAKE_CROSSCOMPILING)
    set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  endif()
endif()
