// The key material a signature must verify under: built into each build.
#pragma once

#include <string>

namespace updater {

struct trustedKeyMaterial {
  std::string KeyID;        // 16 lowercase hexadecimal digits
  std::string PublicKey;    // 32-byte Ed25519 key as 44 characters of standard base64
  std::string Fingerprint;  // SHA-256 of the key bytes, 64 lowercase hexadecimal digits
};

const trustedKeyMaterial& builtInKey();

}  // namespace updater
