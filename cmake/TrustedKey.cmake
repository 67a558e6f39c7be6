# What a build trusts: the primary signing key, up to three additional keys, and the lowest
# release sequence it applies when an install has no record of its own. A release build
# sets the key variables from the production keys (update_signer keygen prints them); the
# defaults are the development key whose private half lives in launcher/updater/keys/.
# docs/key-management.md tells the key holder how to use them.
# A launcher's project that adds this repository builds its fetch library and its updater
# here, with one key set for both: it must name that set, so that a launcher built without
# it fails here rather than refusing every release in the field.
if(NOT PROJECT_IS_TOP_LEVEL)
  set(_missing "")
  foreach(variable UPDATER_TRUSTED_KEY_ID UPDATER_TRUSTED_PUBLIC_KEY UPDATER_TRUSTED_KEY_FINGERPRINT)
    if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
      list(APPEND _missing ${variable})
    endif()
  endforeach()
  if(_missing)
    string(REPLACE ";" ", " _missing "${_missing}")
    message(FATAL_ERROR "The launcher kit's fetch library and the updater verify every release with the keys the build "
                        "trusts, and this project does not name them (${_missing} not set). Set "
                        "UPDATER_TRUSTED_KEY_ID, UPDATER_TRUSTED_PUBLIC_KEY and UPDATER_TRUSTED_KEY_FINGERPRINT (and "
                        "UPDATER_ADDITIONAL_TRUSTED_KEYS for a backup key) before add_subdirectory, as "
                        "'update_signer keygen' or 'update_signer public-key' prints them; or take the installed "
                        "package, find_package(QelVynUpdater), which carries the keys it was built with; or set "
                        "QELVYN_CLIENT_ONLY=ON for the launcher library alone, without the fetch library.")
  endif()
endif()

set(UPDATER_DEVELOPMENT_KEY_ID "11a33412269c127f")
set(UPDATER_DEVELOPMENT_PUBLIC_KEY "jxy+YBzeqSv3iQHlJoIjMMD50mk4hDnMUC3FQhzsATA=")
set(UPDATER_DEVELOPMENT_KEY_FINGERPRINT "11a33412269c127fbf51b62274ad85b2c1b3774863612050d1de1d11e41f96f1")

set(UPDATER_TRUSTED_KEY_ID "${UPDATER_DEVELOPMENT_KEY_ID}" CACHE STRING "Trusted key identifier (16 lowercase hex digits)")
set(UPDATER_TRUSTED_PUBLIC_KEY "${UPDATER_DEVELOPMENT_PUBLIC_KEY}" CACHE STRING "Trusted Ed25519 public key (44 characters of standard base64)")
set(UPDATER_TRUSTED_KEY_FINGERPRINT "${UPDATER_DEVELOPMENT_KEY_FINGERPRINT}" CACHE STRING "SHA-256 of the trusted key bytes (64 lowercase hex digits)")
set(UPDATER_ADDITIONAL_TRUSTED_KEYS "" CACHE STRING
    "Up to three more trusted keys, ';'-separated <key id>:<base64 public key>:<fingerprint> entries (update_signer keygen prints one)")
set(UPDATER_MINIMUM_SEQUENCE "0" CACHE STRING
    "Lowest release sequence the updater applies to an install without a record of its last update")

include(${CMAKE_CURRENT_LIST_DIR}/TrustAnchors.cmake)

if(NOT UPDATER_TRUSTED_KEY_ID MATCHES "^[0-9a-f]+$" OR NOT UPDATER_TRUSTED_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/=]+$"
   OR NOT UPDATER_TRUSTED_KEY_FINGERPRINT MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "UPDATER_TRUSTED_KEY_ID, UPDATER_TRUSTED_PUBLIC_KEY and UPDATER_TRUSTED_KEY_FINGERPRINT must be hex, base64 and hex text")
endif()

if(UPDATER_TRUSTED_PUBLIC_KEY STREQUAL UPDATER_DEVELOPMENT_PUBLIC_KEY)
  message(WARNING "This build trusts the DEVELOPMENT signing key, whose private half is in the repository. "
                  "Set UPDATER_TRUSTED_KEY_ID, UPDATER_TRUSTED_PUBLIC_KEY and UPDATER_TRUSTED_KEY_FINGERPRINT for a release.")
elseif(UPDATER_ADDITIONAL_TRUSTED_KEYS MATCHES "(^|;)${UPDATER_DEVELOPMENT_KEY_ID}:")
  message(WARNING "UPDATER_ADDITIONAL_TRUSTED_KEYS lists the DEVELOPMENT signing key, whose private half is in the "
                  "repository: anyone can sign releases that this build applies.")
endif()

set(UPDATER_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated/include)
updater_write_trust_anchors(${UPDATER_GENERATED_INCLUDE} "${UPDATER_TRUSTED_KEY_ID}" "${UPDATER_TRUSTED_PUBLIC_KEY}"
                            "${UPDATER_TRUSTED_KEY_FINGERPRINT}" "${UPDATER_ADDITIONAL_TRUSTED_KEYS}"
                            "${UPDATER_MINIMUM_SEQUENCE}")
