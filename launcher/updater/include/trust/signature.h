// The detached signature check: the signature document must name Ed25519 and the
// trusted key identifier and carry a valid signature over the manifest's exact bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_contract/size_limits.h"
#include "launcher_platform/error.h"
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

// Reads the whole file, which may hold at most `limit` bytes; at most one byte more is
// ever read. A larger file is "file too large: <path> is over the <limit> limit", a file
// of zero bytes "empty file: <path>".
result<std::string> readRequired(const std::string& path, sizeLimit limit);

// The key of `keys` whose identifier equals `keyId` trimmed, compared without regard to
// case; null when there is none.
const trustedKeyMaterial* selectKey(const std::vector<trustedKeyMaterial>& keys, std::string_view keyId);

// Accepts the signature when the document names Ed25519 and one of `keys` (selectKey),
// and the signature verifies under that key; gives the key. Its errors, in the order of
// the checks: the reader's, "unsupported signature algorithm", "signature key id
// mismatch: signed by key <id>, trusted: <id>, ..." (no key has the document's identifier), the decoder's,
// "signature/public key size invalid", "trusted public key fingerprint mismatch", "launcher manifest signature
// verification FAILED". A caller verifying for this build passes trustedKeys().
result<trustedKeyMaterial> verifySignature(std::string_view manifestBytes, std::string_view signatureBytes,
                                           const std::vector<trustedKeyMaterial>& keys);

// The same with one key; no error when it is accepted.
error verifySignature(std::string_view manifestBytes, std::string_view signatureBytes, const trustedKeyMaterial& key);

}  // namespace updater
