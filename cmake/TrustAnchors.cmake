# Checking and writing down what a build trusts: the functions behind TrustedKey.cmake,
# also used for the test updaters that trust something else.

set(UPDATER_MAX_ADDITIONAL_TRUSTED_KEYS 3)
set(_updater_trust_templates ${CMAKE_CURRENT_LIST_DIR})

# updater_key_fingerprint(<base64 key> <out variable>)
# The SHA-256 of the decoded key bytes as lowercase hex, or "" when the text does not
# decode to exactly 32 bytes. CMake strings cannot hold a NUL byte, so the bytes are
# decoded into a file (coreutils base64) and the file is hashed.
function(updater_key_fingerprint base64 out)
  find_program(UPDATER_BASE64_PROGRAM base64)
  if(NOT UPDATER_BASE64_PROGRAM)
    message(FATAL_ERROR "Checking UPDATER_ADDITIONAL_TRUSTED_KEYS needs the base64 program (Debian package coreutils)")
  endif()
  set(work ${PROJECT_BINARY_DIR}/CMakeFiles/updater_trusted_keys)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/key.base64 "${base64}\n")
  file(REMOVE ${work}/key.bin)
  execute_process(COMMAND ${UPDATER_BASE64_PROGRAM} -d
                  INPUT_FILE ${work}/key.base64 OUTPUT_FILE ${work}/key.bin
                  RESULT_VARIABLE decoded ERROR_QUIET)
  set(digest "")
  if(decoded EQUAL 0 AND EXISTS ${work}/key.bin)
    file(SIZE ${work}/key.bin size)
    if(size EQUAL 32)
      file(SHA256 ${work}/key.bin digest)
      string(TOLOWER "${digest}" digest)
    endif()
  endif()
  file(REMOVE ${work}/key.base64 ${work}/key.bin)
  set(${out} "${digest}" PARENT_SCOPE)
endfunction()

# updater_write_trust_anchors(<include dir> <primary id> <primary key> <primary fingerprint>
#                             <additional keys> <minimum sequence>)
# Checks the additional keys and the minimum sequence and writes trusted_key_material.h
# and minimum_sequence.h into <include dir>; a fault ends the configure with a message
# that names the variable and the entry. The primary key is taken as it is: a build whose
# primary fingerprint is wrong refuses every signature, which its tests show at once.
function(updater_write_trust_anchors directory primary_id primary_key primary_fingerprint additional minimum)
  set(pattern "^([^:]*):([^:]*):([^:]*)$")
  set(entries "")
  set(ids "${primary_id}")
  set(count 0)
  foreach(entry IN LISTS additional)
    if(entry STREQUAL "")
      continue()  # a stray ";"
    endif()
    math(EXPR count "${count} + 1")
    if(count GREATER UPDATER_MAX_ADDITIONAL_TRUSTED_KEYS)
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS lists more than ${UPDATER_MAX_ADDITIONAL_TRUSTED_KEYS} keys; "
                          "a build trusts at most ${UPDATER_MAX_ADDITIONAL_TRUSTED_KEYS} besides its primary key")
    endif()
    if(NOT entry MATCHES "${pattern}")
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS entry ${count} \"${entry}\" is not <key id>:<base64 public key>:<fingerprint>")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(key "${CMAKE_MATCH_2}")
    set(fingerprint "${CMAKE_MATCH_3}")
    if(NOT id MATCHES "^[0-9a-f]+$" OR NOT key MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT fingerprint MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS entry ${count} \"${entry}\": the key id and the fingerprint "
                          "must be lowercase hexadecimal digits and the public key standard base64")
    endif()
    string(LENGTH "${key}" key_length)
    if(NOT key MATCHES "^[A-Za-z0-9+/]+=$" OR NOT key_length EQUAL 44)
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS entry ${count}: the public key \"${key}\" is not "
                          "44 characters of base64 ending in one \"=\" (a 32-byte Ed25519 key)")
    endif()
    updater_key_fingerprint("${key}" digest)
    if(NOT fingerprint STREQUAL digest)
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS entry ${count}: the fingerprint ${fingerprint} is not the "
                          "SHA-256 of the public key ${key}, which is ${digest}")
    endif()
    string(SUBSTRING "${digest}" 0 16 expected_id)
    if(NOT id STREQUAL expected_id)
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS entry ${count}: the key id ${id} is not the first 16 digits "
                          "of its fingerprint, ${expected_id}")
    endif()
    if(id IN_LIST ids)
      message(FATAL_ERROR "UPDATER_ADDITIONAL_TRUSTED_KEYS entry ${count}: the key id ${id} is trusted already "
                          "(the primary key or an earlier entry); each key is listed once")
    endif()
    list(APPEND ids "${id}")
    string(APPEND entries "    {\"${id}\", \"${key}\", \"${fingerprint}\"},\n")
  endforeach()

  # Decimal digits without a leading zero, at most ten of them, and no more than the
  # largest 32-bit sequence.
  string(LENGTH "${minimum}" digits)
  if(NOT minimum MATCHES "^(0|[1-9][0-9]*)$" OR digits GREATER 10 OR minimum GREATER 2147483647)
    message(FATAL_ERROR "UPDATER_MINIMUM_SEQUENCE \"${minimum}\" is not a whole number from 0 to 2147483647")
  endif()

  set(UPDATER_TRUSTED_KEY_ID "${primary_id}")
  set(UPDATER_TRUSTED_PUBLIC_KEY "${primary_key}")
  set(UPDATER_TRUSTED_KEY_FINGERPRINT "${primary_fingerprint}")
  set(UPDATER_ADDITIONAL_KEY_COUNT ${count})
  set(UPDATER_ADDITIONAL_KEY_ENTRIES "${entries}")
  set(UPDATER_MINIMUM_SEQUENCE_VALUE "${minimum}")
  configure_file(${_updater_trust_templates}/trusted_key_material.h.in ${directory}/trusted_key_material.h @ONLY)
  configure_file(${_updater_trust_templates}/minimum_sequence.h.in ${directory}/minimum_sequence.h @ONLY)
endfunction()
