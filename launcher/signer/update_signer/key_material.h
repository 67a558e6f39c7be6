// The public half of a signing key in the form the updater trusts it: the key as base64,
// its fingerprint (SHA-256 of the 32 key bytes) and its identifier (the fingerprint's
// first 16 hexadecimal digits).
#pragma once

#include <string>
#include <string_view>

#include "launcher_platform/error.h"
#include "trust/trusted_key.h"

namespace updater::signer {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kKeyIdDigits = 16;

// `publicKey` is the raw 32-byte key.
trustedKeyMaterial materialForPublicKey(std::string_view publicKey);

// Reads a key given as base64 text. Refuses, with "unusable public key", text that is not
// base64 of exactly 32 bytes and any key the crypto library must not be handed.
result<trustedKeyMaterial> parsePublicKey(std::string_view base64Text);

// True for 16 lowercase hexadecimal digits.
bool isKeyId(std::string_view text);

// The three CMake definitions that make a build trust this key as its primary key, one
// per line.
std::string trustedKeyDefinitions(const trustedKeyMaterial& key);

// The key as one entry of UPDATER_ADDITIONAL_TRUSTED_KEYS: "<key id>:<public key>:<fingerprint>".
std::string additionalKeyEntry(const trustedKeyMaterial& key);

}  // namespace updater::signer
