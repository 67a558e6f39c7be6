cmake_minimum_required(VERSION 3.25)

# Configures the scratch project beside this file once per case and checks that the trust
# settings are taken or refused with the right message. Run with cmake -P, given
# UPDATER_CMAKE_DIR (the project's cmake/ folder) and WORK_DIR (a scratch folder).
#
# The public keys are 32 bytes each: the second test key, and three made of one repeated
# byte (0x00, 0xff, 0x01; the first is all NUL bytes). Their fingerprints were computed
# apart from this code (sha256sum of the raw bytes).
set(second_id "282cdd9ad441c695")
set(second_key "NnR/UgdbRIGCniWTFdFaSXYVSBMzHE8w0nNB8hGpK0s=")
set(second_fingerprint "282cdd9ad441c6959b97ad82447f770e2745c09b27753aa790b3fc49a0c204ce")
set(second "${second_id}:${second_key}:${second_fingerprint}")
set(zeros "66687aadf862bd77:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=:66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925")
set(ones "af9613760f72635f://////////////////////////////////////////8=:af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051")
set(unit "72cd6e8422c407fb:AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=:72cd6e8422c407fb6d098690f1130b7ded7ec2f7f5e1d30bd9d521f015363793")
set(development "11a33412269c127f:jxy+YBzeqSv3iQHlJoIjMMD50mk4hDnMUC3FQhzsATA=:11a33412269c127fbf51b62274ad85b2c1b3774863612050d1de1d11e41f96f1")

# Each case: a name, the additional keys (separated by "," here, by ";" when given), the
# minimum sequence, and "taken" or a text that the refusal must hold; fields separated by "|".
set(cases
  "no additional keys|||taken"
  "three keys with one of all NUL bytes|${second},${zeros},${ones}|2147483647|taken"
  "a stray separator|${second},||taken"
  "no separators|${second_id}${second_key}${second_fingerprint}||is not <key id>:<base64 public key>:<fingerprint>"
  "four parts|${second}:00||is not <key id>:<base64 public key>:<fingerprint>"
  "an empty part|${second_id}::${second_fingerprint}||must be lowercase hexadecimal digits and the public key standard base64"
  "fingerprint in capitals|${second_id}:${second_key}:282CDD9AD441C6959B97AD82447F770E2745C09B27753AA790B3FC49A0C204CE||must be lowercase hexadecimal digits"
  "a character outside base64|${second_id}:NnR/UgdbRIGCniWTFdFaSXYVSBMzHE8w0nNB8hGpK0s!:${second_fingerprint}||standard base64"
  "a key of 31 bytes|${second_id}:NnR/UgdbRIGCniWTFdFaSXYVSBMzHE8w0nNB8hGpKw==:${second_fingerprint}||is not 44 characters of base64 ending in one \"=\""
  "another key's fingerprint|${second_id}:${second_key}:af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051||is not the SHA-256 of the public key"
  "a fingerprint one digit short|${second_id}:${second_key}:282cdd9ad441c6959b97ad82447f770e2745c09b27753aa790b3fc49a0c204c||is not the SHA-256 of the public key"
  "an id that is not the fingerprint's start|0123456789abcdef:${second_key}:${second_fingerprint}||is not the first 16 digits of its fingerprint, 282cdd9ad441c695"
  "the primary key again|${development}||the key id 11a33412269c127f is trusted already"
  "one key twice|${second},${zeros},${second}||entry 3: the key id 282cdd9ad441c695 is trusted already"
  "four keys|${second},${zeros},${ones},${unit}||lists more than 3 keys"
  "a negative minimum|${second}|-1|UPDATER_MINIMUM_SEQUENCE \"-1\" is not a whole number"
  "a minimum beyond 32 bits||2147483648|UPDATER_MINIMUM_SEQUENCE \"2147483648\" is not a whole number"
  "a minimum with a leading zero||07|UPDATER_MINIMUM_SEQUENCE \"07\" is not a whole number"
  "a minimum that is no number||three|UPDATER_MINIMUM_SEQUENCE \"three\" is not a whole number"
)

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 additional)
  list(GET fields 2 minimum)
  list(GET fields 3 expected)
  string(REPLACE "," ";" additional "${additional}")
  if(minimum STREQUAL "")
    set(minimum 0)
  endif()

  math(EXPR index "${index} + 1")
  set(build ${WORK_DIR}/case_${index})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${build}
                          -DUPDATER_CMAKE_DIR=${UPDATER_CMAKE_DIR}
                          "-DUPDATER_ADDITIONAL_TRUSTED_KEYS=${additional}" -DUPDATER_MINIMUM_SEQUENCE=${minimum}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  # CMake wraps long messages: compare with the line breaks and indentation taken out.
  string(REGEX REPLACE "\n *" " " flat "${errors}")
  if(expected STREQUAL "taken")
    if(NOT status EQUAL 0)
      string(APPEND failures "\n${name}: refused, but should be taken:\n${errors}")
    else()
      file(READ ${build}/generated/include/trusted_key_material.h header)
      string(REGEX MATCHALL "\n    {\"[0-9a-f]+\", \"[A-Za-z0-9+/=]+\", \"[0-9a-f]+\"}," entries "${header}")
      list(LENGTH entries written)
      set(listed "${additional}")
      list(REMOVE_ITEM listed "")
      list(LENGTH listed wanted)
      if(NOT written EQUAL wanted)
        string(APPEND failures "\n${name}: ${written} additional keys written, not ${wanted}:\n${header}")
      endif()
      file(READ ${build}/generated/include/minimum_sequence.h floor)
      if(NOT floor MATCHES "kMinimumSequence = ${minimum};")
        string(APPEND failures "\n${name}: the minimum sequence ${minimum} was not written:\n${floor}")
      endif()
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "\n${name}: taken, but should be refused with \"${expected}\"")
  else()
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "\n${name}: refused without \"${expected}\":\n${errors}")
    endif()
  endif()
  file(REMOVE_RECURSE ${build})
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${index} configure cases as expected")
