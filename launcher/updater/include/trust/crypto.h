// The cryptography the updater and its tools need, all from libgcrypt: SHA-256, pure
// Ed25519 (RFC 8032) verification and, for the signing tool, key pairs and signing.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater::crypto {

// Whether the library is initialised and in its standard mode, whatever the environment
// asked for (its FIPS mode refuses Ed25519). The error's text begins "cryptographic
// library ". The operations below check it themselves.
error ready();

using sha256Digest = std::array<unsigned char, 32>;

// A running SHA-256 computation. Not copyable; finish it exactly once.
struct sha256Stream {
  void* handle = nullptr;
  sha256Stream() = default;
  sha256Stream(const sha256Stream&) = delete;
  sha256Stream& operator=(const sha256Stream&) = delete;
  ~sha256Stream();
};

// An error when the library is not ready or refuses the digest; the stream then takes
// updates without effect and its finish gives the same error.
error sha256Begin(sha256Stream& stream);
void sha256Update(sha256Stream& stream, const void* data, std::size_t length);
result<sha256Digest> sha256Finish(sha256Stream& stream);

// The digest of bytes in memory; meaningful only once ready() has succeeded.
sha256Digest sha256(std::string_view bytes);

// 64 lowercase hexadecimal digits, high half of each byte first.
std::string lowerHexDigits(std::string_view bytes);
std::string lowerHexDigits(const sha256Digest& digest);

enum class signatureVerdict { valid, invalid };

// Pure Ed25519 verification: a 32-byte key, a 64-byte signature, the message as it is.
// Refuses a signature whose S is not below the group order, and a key that does not
// decode to a curve point; also refuses the small keys that the library cannot handle.
// An error, not a verdict, when the library cannot judge: not ready, or it refused one
// of the operations.
result<signatureVerdict> ed25519Check(std::string_view publicKey, std::string_view signature, std::string_view message);

// True only when ed25519Check finds the signature valid.
bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message);

// True for a 32-byte key that may be handed to the library.
bool ed25519KeyIsUsable(std::string_view publicKey);

// Key pairs and signing, for the signing tool. A private key is its 32-byte seed.
// Signing takes messages of up to kLongestSignableMessage bytes.
inline constexpr std::size_t kLongestSignableMessage = 60 * 1024;
result<std::string> ed25519NewSeed();
result<std::string> ed25519PublicKey(std::string_view seed);
result<std::string> ed25519Sign(std::string_view seed, std::string_view message);

}  // namespace updater::crypto
