// The key material a signature must verify under: built into each build, a primary key
// and up to three more.
#pragma once

#include <string>
#include <vector>

namespace updater {

struct trustedKeyMaterial {
  std::string KeyID;        // 16 lowercase hexadecimal digits
  std::string PublicKey;    // 32-byte Ed25519 key as 44 characters of standard base64
  std::string Fingerprint;  // SHA-256 of the key bytes, 64 lowercase hexadecimal digits
};

// Every key this build trusts, the primary key first, then the additional keys in the
// order they were configured. Their identifiers differ from one another.
const std::vector<trustedKeyMaterial>& trustedKeys();

// The primary key.
const trustedKeyMaterial& builtInKey();

}  // namespace updater
