// The private key file: a JSON object naming the algorithm, the key identifier, the
// public key and the 32-byte private seed, both keys in standard base64. The same object
// without "private_seed" is a public-key file, which is enough to verify.
#pragma once

#include <string>
#include <string_view>

#include "launcher_platform/error.h"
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

// The public-key file's text for `key`: the key file's members without "private_seed".
std::string publicKeyFileText(const trustedKeyMaterial& key);

// Parses a key file's text. Refuses a file whose public key or key identifier are not
// the ones its seed gives.
result<signingKey> parseKeyFile(std::string_view text);

// Reads a private key file. A file that holds a manifest or a signature document
// instead is named as such.
result<signingKey> loadKeyFile(const std::string& path);

// The refusal for a private key file and a manifest given the other way round: `keyFile`
// holds a manifest and `manifestFile` a private key. No error when they are not swapped.
error swappedKeyAndManifest(const std::string& keyFile, const std::string& manifestFile);

// Warnings about a private key file at `path`, one line each ("update_signer: warning:
// ..."), or nothing: the file can be read by other users, or lies in a folder that other
// users can write (where the key could be swapped for another). Only POSIX permission
// bits are judged; nothing is said of a file that holds no private key.
std::string privateKeyWarnings(const std::string& path);

// True when `text` is a JSON object with a "private_seed" member.
bool holdsPrivateKey(std::string_view text);

// The public half of a private key file (checked as loadKeyFile does) or of a public-key
// file, whose key identifier must be the one its public key gives.
result<trustedKeyMaterial> loadPublicKeyFile(const std::string& path);

// Writes a new owner-only key file; never replaces an existing one.
error writeKeyFile(const std::string& path, const signingKey& key);

}  // namespace updater::signer
