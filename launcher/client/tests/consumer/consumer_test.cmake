# Builds the consumer project (this folder) on the launcher kit one way and runs it:
#   cmake -DMODE=package|subdirectory -DSOURCE_DIR=<repository> -DBUILD_DIR=<our build>
#         -DWORK_DIR=<scratch folder> -DCXX_COMPILER=<compiler> [-DTOOLCHAIN_FILE=<file>]
#         -DKEY_ID=<id> -DPUBLIC_KEY=<base64> -DFINGERPRINT=<hex> (the keys our build trusts)
#         [-DEMULATOR=<program|arg|...>] -P consumer_test.cmake
# package:      installs our build under WORK_DIR/prefix, checks what was installed, and
#               builds the consumer with find_package(QelVynUpdater) from there;
# subdirectory: builds the consumer with add_subdirectory of the repository, given the
#               same keys, which then builds the kit with them and without GoogleTest;
#               first it checks that a project that names no keys fails to configure,
#               and that one that asks for the launcher library alone never looks for
#               libgcrypt.
# Either way the consumer links the launcher library and the fetch library, and the
# script checks that its compile and link lines hold nothing of ours but the kit's
# include folders and libraries, that an internal header does not compile, and that the
# program reads a scratch install and names the keys as expected. Any difference ends the
# script with an error that says what was found.
cmake_minimum_required(VERSION 3.25)

foreach(required MODE SOURCE_DIR BUILD_DIR WORK_DIR CXX_COMPILER KEY_ID PUBLIC_KEY FINGERPRINT)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "consumer_test.cmake: -D${required}=... is required")
  endif()
endforeach()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(consumer_source ${CMAKE_CURRENT_LIST_DIR})
set(consumer_build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
set(executable_suffix "")
if(TOOLCHAIN_FILE)
  set(executable_suffix ".exe")
endif()

# Runs a command; on failure shows it with everything it said.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${what} failed (${status}):\n${shown}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(configure_options -G "Unix Makefiles" -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                      -DKIT_CONSUMER_MODE=${MODE})
if(TOOLCHAIN_FILE)
  list(APPEND configure_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

if(MODE STREQUAL "package")
  run_step("installing ${BUILD_DIR}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  # The programs (the updater under its name in an install), the kit, the package; no
  # header but the kit's (with the contract's that it includes).
  foreach(file bin/qel_vyn_updater.exe bin/update_signer${executable_suffix}
               lib/cmake/QelVynUpdater/QelVynUpdaterConfig.cmake
               lib/cmake/QelVynUpdater/QelVynUpdaterConfigVersion.cmake
               lib/cmake/QelVynUpdater/QelVynUpdaterTargets.cmake)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "cmake --install did not install ${file}")
    endif()
  endforeach()
  file(GLOB public_headers RELATIVE ${SOURCE_DIR}/launcher/client/include ${SOURCE_DIR}/launcher/client/include/launcher_client/*.h)
  file(GLOB fetch_headers RELATIVE ${SOURCE_DIR}/launcher/fetch/include ${SOURCE_DIR}/launcher/fetch/include/launcher_fetch/*.h)
  # The contract's headers that the kit's public headers include are public with them.
  set(contract_headers "")
  foreach(header IN LISTS public_headers)
    file(STRINGS ${SOURCE_DIR}/launcher/client/include/${header} contract_includes
         REGEX "^#include \"launcher_contract/[a-z_]+\\.h\"")
    foreach(line IN LISTS contract_includes)
      string(REGEX REPLACE "^#include \"(launcher_contract/[a-z_]+\\.h)\".*$" "\\1" contract_header "${line}")
      list(APPEND contract_headers ${contract_header})
    endforeach()
  endforeach()
  list(APPEND public_headers ${fetch_headers} ${contract_headers})
  list(REMOVE_DUPLICATES public_headers)
  file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT public_headers)
  list(SORT installed_headers)
  if(NOT installed_headers STREQUAL public_headers)
    message(FATAL_ERROR "installed headers are not the public ones:\n  installed: ${installed_headers}\n  public: ${public_headers}")
  endif()
  list(APPEND configure_options -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
  set(expected_include ${prefix}/include)
else()
  # No build type: the kit compiles without optimisation, which takes far less time.
  list(APPEND configure_options -DQELVYN_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=)
  set(expected_include ${SOURCE_DIR}/launcher/client/include ${SOURCE_DIR}/launcher/contract/include
                       ${SOURCE_DIR}/launcher/fetch/include)

  # Without keys the fetch library cannot be built for this project: its configure
  # fails, and says which keys to give.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK_DIR}/without_keys ${configure_options}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flowed "${out}")
  if(status EQUAL 0 OR NOT flowed MATCHES "UPDATER_TRUSTED_KEY_ID, UPDATER_TRUSTED_PUBLIC_KEY, UPDATER_TRUSTED_KEY_FINGERPRINT not set")
    message(FATAL_ERROR "a project that names no keys configured the fetch library (${status}):\n${out}")
  endif()
  # The launcher library alone needs no key, and libgcrypt is never looked for.
  run_step("configuring the consumer of the launcher library alone" ${CMAKE_COMMAND} -S ${consumer_source}
           -B ${WORK_DIR}/client_only ${configure_options} -DQELVYN_CLIENT_ONLY=ON -DKIT_CONSUMER_CLIENT_ONLY=ON)
  file(READ ${WORK_DIR}/client_only/CMakeCache.txt cache)
  foreach(unwanted "GCRYPT_LIBRARY" "CURL_" "gtest_")
    string(FIND "${cache}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the launcher library alone configured more than itself: '${unwanted}' in its cache")
    endif()
  endforeach()

  list(APPEND configure_options -DUPDATER_TRUSTED_KEY_ID=${KEY_ID} -DUPDATER_TRUSTED_PUBLIC_KEY=${PUBLIC_KEY}
                                -DUPDATER_TRUSTED_KEY_FINGERPRINT=${FINGERPRINT})
endif()

run_step("configuring the consumer (${MODE})" ${CMAKE_COMMAND} -S ${consumer_source} -B ${consumer_build} ${configure_options})
if(MODE STREQUAL "subdirectory")
  # The kit, not the repository's tests.
  file(READ ${consumer_build}/CMakeCache.txt cache)
  foreach(unwanted "QELVYN_CLIENT_ONLY:BOOL=ON" "gtest_")
    string(FIND "${cache}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the repository added as a subdirectory configured more than the kit: '${unwanted}' in its cache")
    endif()
  endforeach()
endif()
run_step("building the consumer (${MODE})" ${CMAKE_COMMAND} --build ${consumer_build} --target kit_consumer --parallel 2)

# The compile line: strict C++17, and of ours only the kit's include folders.
file(READ ${consumer_build}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  if(file MATCHES "kit_consumer\\.cpp$")
    string(JSON command GET "${commands}" ${index} command)
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "no compile command for kit_consumer.cpp in ${consumer_build}/compile_commands.json")
endif()
separate_arguments(command_words UNIX_COMMAND "${command}")
# A response file (the Windows toolchain passes the include path in one) counts as its words.
set(words "")
foreach(word IN LISTS command_words)
  if(word MATCHES "^@(.+)$")
    file(READ ${consumer_build}/${CMAKE_MATCH_1} response)
    separate_arguments(response_words UNIX_COMMAND "${response}")
    list(APPEND words ${response_words})
    string(APPEND command "\n${CMAKE_MATCH_1}: ${response}")
  else()
    list(APPEND words "${word}")
  endif()
endforeach()
set(includes "")
set(next_is_include OFF)
foreach(word IN LISTS words)
  if(next_is_include)
    list(APPEND includes "${word}")
    set(next_is_include OFF)
  elseif(word MATCHES "^-(I|isystem)(.*)$")
    if("${CMAKE_MATCH_2}" STREQUAL "")
      set(next_is_include ON)
    else()
      list(APPEND includes "${CMAKE_MATCH_2}")
    endif()
  elseif(word MATCHES "^-W" OR word MATCHES "^-g" OR word MATCHES "^-f" OR word MATCHES "^-static"
         OR (word MATCHES "^-D" AND NOT word STREQUAL "-DNDEBUG"))
    message(FATAL_ERROR "'${word}' reached the consumer's compile line:\n${command}")
  endif()
endforeach()
list(REMOVE_DUPLICATES includes)
list(SORT includes)
list(SORT expected_include)
if(NOT includes STREQUAL expected_include)
  message(FATAL_ERROR "the consumer's include path is '${includes}', not '${expected_include}' alone:\n${command}")
endif()
if(NOT command MATCHES " -std=c\\+\\+17 ")
  message(FATAL_ERROR "the consumer was not compiled as C++17:\n${command}")
endif()

# The link line: none of our programs' link options.
file(READ ${consumer_build}/CMakeFiles/kit_consumer.dir/link.txt link)
string(REGEX MATCHALL "@[^ \n]+" responses "${link}")
foreach(response IN LISTS responses)
  string(SUBSTRING "${response}" 1 -1 response)
  file(READ ${consumer_build}/${response} words)
  string(APPEND link "\n${response}: ${words}")
endforeach()
foreach(option "-static" "--dynamicbase" "--nxcompat" "-municode" "-mwindows" "-fsanitize")
  string(FIND "${link}" "${option}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${option}' reached the consumer's link line:\n${link}")
  endif()
endforeach()

# An internal header must not compile, and for that reason.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer_build} --target internal_header_probe
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "a consumer compiled a file that includes the platform layer's launcher_platform/error.h:\n${out}")
endif()
if(NOT out MATCHES "launcher_platform/error\\.h")
  message(FATAL_ERROR "the internal header probe failed for another reason than the missing header:\n${out}")
endif()

# A scratch install: a record of the last update and of the last attempt.
set(install "${WORK_DIR}/install dir")
file(WRITE "${install}/updates/launcher_last_update.json" [=[{
  "updated_at": "2026-12-16T10:00:00Z",
  "release": "2.0.0",
  "sequence": 7,
  "rollback_dir": "launcher_rollback/20261216T100000Z",
  "items": [
    {"target": "qel_vyn_launcher.exe", "existed": true},
    {"target": "qel_vyn_core.exe", "existed": true},
    {"target": "vyninjector.exe", "existed": true},
    {"target": "qel_vyn_updater.exe", "existed": true}
  ]
}
]=])
file(WRITE "${install}/updates/launcher_last_attempt.json" [=[{
  "attempt_version": 1,
  "mode": "apply",
  "started_at": "2026-12-16T11:00:00Z",
  "ended_at": "2026-12-16T11:00:21Z",
  "status": 11,
  "release": "2.1.0",
  "sequence": 8,
  "restored": true,
  "recovered_interrupted": false,
  "launcher_exit_code": 3,
  "lines": [
    "[WARN] new launcher exited with code 3 before confirming its health",
    "[ERROR] new launcher health handshake timed out; rolling back"
  ]
}
]=])

set(program ${consumer_build}/kit_consumer${executable_suffix})
set(install_argument "${install}")
if(EMULATOR)
  # The consumer links the compiler's run-time DLLs as any program does unless it asks
  # otherwise; they lie beside it, where Windows looks first.
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      message(FATAL_ERROR "${CXX_COMPILER} does not know where ${dll} lies")
    endif()
    file(COPY "${found}" DESTINATION ${consumer_build})
  endforeach()
  # The drive through which wine shows the whole file system.
  string(REPLACE "/" "\\" install_argument "Z:${install}")
endif()
execute_process(COMMAND ${EMULATOR} ${program} "${install_argument}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
set(expected "last update: release 2.0.0, sequence 7, 4 files
installed sequence: 7
last attempt: status 11 (new launcher did not confirm its health; previous files restored): [ERROR] new launcher health handshake timed out; rolling back
update pending recovery: no
install mixed: no
sequence 8 held back: failed here at 2026-12-16T11:00:21Z (status 11, its launcher exited with code 3 before confirming its health)
programs running from the install: 0
trusted keys: ${KEY_ID}
a channel that is no folder name: refused as an invalid request
a download without an install folder: no install folder given
")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "kit_consumer (${MODE}) ended with ${status} and said:\n${out}${err}\nexpected:\n${expected}")
endif()
message(STATUS "kit_consumer (${MODE}) built and ran on the kit as expected")
