// The detached signature check: the signature document must name Ed25519 and the
// trusted key identifier and carry a valid signature over the manifest's exact bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "trust/trusted_key.h"

namespace updater {

struct detachedSignature {
  std::string Algorithm;
  std::string KeyID;
  std::string Signature;
};

// Reads signature bytes into a fresh record by the JSON reading rules; the error is the
// reader's. Nothing is trimmed or checked.
result<detachedSignature> parseSignature(std::string_view bytes);

// The most a file handed to readRequired may hold, and how messages name that amount.
struct sizeLimit {
  std::size_t Bytes;
  std::string_view Name;
};

// A manifest lists four files; a signature document holds one 88-character value. Both
// limits leave ample room, and keep a hostile file from exhausting a 32-bit process.
inline constexpr sizeLimit kManifestSizeLimit{1024 * 1024, "1 MiB"};
inline constexpr sizeLimit kSignatureSizeLimit{64 * 1024, "64 KiB"};

// Reads the whole file, which may hold at most `limit` bytes; at most one byte more is
// ever read. A larger file is "file too large: <path> is over the <limit> limit", a file
// of zero bytes "empty file: <path>".
result<std::string> readRequired(const std::string& path, sizeLimit limit);

error verifySignature(std::string_view manifestBytes, std::string_view signatureBytes,
                      const trustedKeyMaterial& key = builtInKey());

}  // namespace updater
