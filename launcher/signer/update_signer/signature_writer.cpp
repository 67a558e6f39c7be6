#include "update_signer/signature_writer.h"

#include <nlohmann/json.hpp>

#include "trust/base64.h"
#include "trust/crypto.h"
#include "trust/signature.h"

namespace updater::signer {

result<std::string> signatureDocument(const signingKey& key, std::string_view manifestBytes) {
  auto signature = crypto::ed25519Sign(key.Seed, manifestBytes);
  if (!signature) return {{}, signature.err};
  if (signature.value.size() != 64) return {{}, fail("signature is not 64 bytes")};

  nlohmann::ordered_json document;
  document["algorithm"] = "Ed25519";
  document["key_id"] = key.Public.KeyID;
  document["signature"] = encodeBase64(signature.value);
  std::string text = document.dump() + "\n";

  // The updater's own check, so a fault in signing shows here and not on the clients.
  if (error rejected = verifySignature(manifestBytes, text, key.Public)) {
    return {{}, fail("the signature made does not verify: " + rejected.message)};
  }
  return {std::move(text), ok()};
}

}  // namespace updater::signer
