// The detached signature check: the signature document must name Ed25519 and the
// trusted key identifier and carry a valid signature over the manifest's exact bytes.
#pragma once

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

// Reads the whole file; a file of zero bytes is "empty file: <path>".
result<std::string> readRequired(const std::string& path);

error verifySignature(std::string_view manifestBytes, std::string_view signatureBytes,
                      const trustedKeyMaterial& key = builtInKey());

}  // namespace updater
