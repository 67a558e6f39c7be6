# libzstd as the target zstd_static: the zstd patches of a release (update_signer makes
# and proves them; the fetch library applies them).
#
# Linux: Debian's libzstd-dev, as it is installed.
# Windows: a static libzstd compiled for the build's mingw-w64 toolchain from Debian's
# source package of the same version as the installed libzstd-dev, so that both builds
# run the same code with Debian's patches. scripts/fetch-zstd-source.sh (which
# scripts/install-dependencies.sh runs) unpacks that source into build/third_party; its
# own CMake project (build/cmake) is built here as an external project into
# <build>/third_party/zstd, alone, without threads, legacy formats, programs or a DLL,
# so none of its settings, targets or install rules reach this project. Another source
# folder of the same package can be given with -DQELVYN_ZSTD_SOURCE_DIR=<folder>.
#
# The target is for this build only: the kit's patch decoder (updater_patch_decoder)
# links it as $<BUILD_INTERFACE:zstd_static>, and installed as QelVyn::zstd, which the
# package's config makes: on Windows the archive of this build (QELVYN_ZSTD_ARCHIVE),
# installed as lib/libqelvyn_zstd.a (cmake/Install.cmake), elsewhere the system's
# libzstd. A project that adds this repository with add_subdirectory gets the same
# target, built in its own tree.

if(TARGET zstd_static)
  return()
endif()
add_library(zstd_static INTERFACE)

if(NOT WIN32)
  find_path(ZSTD_INCLUDE_DIR zstd.h)
  find_library(ZSTD_LIBRARY zstd)
  if(NOT ZSTD_INCLUDE_DIR OR NOT ZSTD_LIBRARY)
    message(FATAL_ERROR "libzstd not found: run scripts/install-dependencies.sh (Debian's libzstd-dev)")
  endif()
  target_include_directories(zstd_static SYSTEM INTERFACE ${ZSTD_INCLUDE_DIR})
  target_link_libraries(zstd_static INTERFACE ${ZSTD_LIBRARY})
  return()
endif()

execute_process(COMMAND dpkg-query -W -f=\${Version} libzstd-dev
                OUTPUT_VARIABLE _zstd_version RESULT_VARIABLE _zstd_query ERROR_QUIET)
if(NOT _zstd_query EQUAL 0 OR _zstd_version STREQUAL "")
  message(FATAL_ERROR "libzstd-dev is not installed: run scripts/install-dependencies.sh")
endif()
set(QELVYN_ZSTD_SOURCE_DIR "" CACHE PATH
    "Debian's libzstd source of the installed libzstd-dev's version (default: build/third_party/libzstd_<version>)")
set(_zstd_source "${QELVYN_ZSTD_SOURCE_DIR}")
if(_zstd_source STREQUAL "")
  set(_zstd_source ${CMAKE_CURRENT_LIST_DIR}/../build/third_party/libzstd_${_zstd_version})
endif()
cmake_path(NORMAL_PATH _zstd_source)
if(NOT EXISTS ${_zstd_source}/build/cmake/CMakeLists.txt OR NOT EXISTS ${_zstd_source}/lib/zstd.h)
  message(FATAL_ERROR "Debian's libzstd source ${_zstd_version} not found in ${_zstd_source}: "
                      "run scripts/install-dependencies.sh (or scripts/fetch-zstd-source.sh)")
endif()
# The source's own version must be the installed one (debian/changelog names it first).
file(STRINGS ${_zstd_source}/debian/changelog _zstd_changelog LIMIT_COUNT 1)
if(NOT _zstd_changelog MATCHES "^libzstd \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL _zstd_version)
  message(FATAL_ERROR "${_zstd_source} is not Debian's libzstd ${_zstd_version}: run scripts/fetch-zstd-source.sh")
endif()

include(ExternalProject)
set(_zstd_prefix ${PROJECT_BINARY_DIR}/third_party/zstd)
set(_zstd_archive ${_zstd_prefix}/lib/libzstd.a)
set(_zstd_arguments
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_INSTALL_PREFIX=${_zstd_prefix}
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_INSTALL_INCLUDEDIR=include
  # Debug information, kept apart from the shipped programs with theirs.
  -DCMAKE_C_FLAGS=-g
  -DZSTD_BUILD_STATIC=ON
  -DZSTD_BUILD_SHARED=OFF
  -DZSTD_BUILD_PROGRAMS=OFF
  -DZSTD_BUILD_TESTS=OFF
  -DZSTD_BUILD_CONTRIB=OFF
  -DZSTD_LEGACY_SUPPORT=OFF
  -DZSTD_MULTITHREAD_SUPPORT=OFF)
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND _zstd_arguments -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
ExternalProject_Add(zstd_external
  SOURCE_DIR ${_zstd_source}
  SOURCE_SUBDIR build/cmake
  BINARY_DIR ${PROJECT_BINARY_DIR}/third_party/zstd-build
  INSTALL_DIR ${_zstd_prefix}
  CMAKE_ARGS ${_zstd_arguments}
  BUILD_BYPRODUCTS ${_zstd_archive})

file(MAKE_DIRECTORY ${_zstd_prefix}/include)
target_include_directories(zstd_static SYSTEM INTERFACE $<BUILD_INTERFACE:${_zstd_prefix}/include>)
target_link_libraries(zstd_static INTERFACE ${_zstd_archive})
add_dependencies(zstd_static zstd_external)
set(QELVYN_ZSTD_ARCHIVE ${_zstd_archive})
