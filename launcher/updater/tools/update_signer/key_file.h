// The private key file: a JSON object naming the algorithm, the key identifier, the
// public key and the 32-byte private seed, both keys in standard base64. The same object
// without "private_seed" is a public-key file, which is enough to verify.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "trust/trusted_key.h"

namespace updater::signer {

// A signing key: the seed and the public material derived from it. The seed is
// overwritten when the key goes away; it is never printed.
struct signingKey {
  std::string Seed;
  trustedKeyMaterial Public;

  signingKey() = default;
  signingKey(signingKey&& other) noexcept;
  signingKey& operator=(signingKey&& other) noexcept;
  signingKey(const signingKey&) = delete;
  signingKey& operator=(const signingKey&) = delete;
  ~signingKey();
};

// Overwrites the bytes of `secret` before it is released.
void wipe(std::string& secret);

// Derives the public material from a 32-byte seed.
result<signingKey> keyFromSeed(std::string_view seed);
result<signingKey> generateSigningKey();

// The file's text: pretty-printed JSON with a final line feed.
std::string keyFileText(const signingKey& key);

// Parses a key file's text. Refuses a file whose public key or key identifier are not
// the ones its seed gives.
result<signingKey> parseKeyFile(std::string_view text);

result<signingKey> loadKeyFile(const std::string& path);

// True when `text` is a JSON object with a "private_seed" member.
bool holdsPrivateKey(std::string_view text);

// The public half of a private key file (checked as loadKeyFile does) or of a public-key
// file, whose key identifier must be the one its public key gives.
result<trustedKeyMaterial> loadPublicKeyFile(const std::string& path);

// Writes a new owner-only key file; never replaces an existing one.
error writeKeyFile(const std::string& path, const signingKey& key);

}  // namespace updater::signer
