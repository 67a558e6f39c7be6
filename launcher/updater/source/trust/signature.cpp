/*
 * Reads signature documents and checks a manifest's bytes against a list of trusted keys.
 * verifySignature parses the document, picks the trusted key it names, decodes and measures both
 * values, checks the key against its own fingerprint, and only then asks the crypto library for a
 * verdict. Each step returns its own error, and a library that cannot judge is reported as
 * "unavailable", apart from a signature that failed. readRequired loads a file under a size limit.
 */
#include "trust/signature.h"

#include "launcher_platform/text.h"
#include "launcher_platform/files.h"
#include "trust/base64.h"
#include "trust/crypto.h"
#include "launcher_contract/json_reader.h"

namespace updater {
namespace {

std::vector<json::field> signatureFields(detachedSignature& s) {
  return {
      {"algorithm", json::kind::text, &s.Algorithm},
      {"key_id", json::kind::text, &s.KeyID},
      {"signature", json::kind::text, &s.Signature},
  };
}

error unavailable(const error& cause) { return fail("signature check unavailable: " + cause.message); }

// Which key signed and which keys would have done: the one thing a person needs to see
// when a key is rotated or a build trusts other keys than the publisher uses.
error keyIdMismatch(std::string_view signedBy, const std::vector<trustedKeyMaterial>& keys) {
  std::string trusted;
  for (const auto& key : keys) trusted += (trusted.empty() ? "" : ", ") + key.KeyID;
  return fail("signature key id mismatch: signed by key " + shownText(trimSpace(signedBy)) +
              ", trusted: " + (trusted.empty() ? "none" : trusted));
}

}  // namespace

result<detachedSignature> parseSignature(std::string_view bytes) {
  detachedSignature document;
  if (auto e = json::readDocument(bytes, signatureFields(document))) return {{}, e};
  return {std::move(document), ok()};
}

result<std::string> readRequired(const std::string& path, sizeLimit limit) {
  // One byte past the limit tells a file at the limit from a larger one.
  auto content = platform::readFileUpTo(path, limit.Bytes + 1);
  if (!content) return content;
  if (content.value.empty()) return {{}, fail("empty file: " + path)};
  // With a limit of 65536 bytes up to 65537 are asked for, so a size of 65537 means the file is
  // too large, and a cut-off part is not returned as if it were the whole.
  if (content.value.size() > limit.Bytes) {
    return {{}, fail("file too large: " + path + " is over the " + std::string(limit.Name) + " limit")};
  }
  return content;
}

// The result points into `keys` and is valid only while that vector is unchanged. Of several keys
// with the same id the first wins; nullptr means none matched.
const trustedKeyMaterial* selectKey(const std::vector<trustedKeyMaterial>& keys, std::string_view keyId) {
  const std::string_view wanted = trimSpace(keyId);
  for (const auto& key : keys) {
    if (equalFold(wanted, key.KeyID)) return &key;
  }
  return nullptr;
}

result<trustedKeyMaterial> verifySignature(std::string_view manifestBytes, std::string_view signatureBytes,
                                           const std::vector<trustedKeyMaterial>& keys) {
  auto parsed = parseSignature(signatureBytes);
  if (!parsed) return {{}, parsed.err};
  const detachedSignature& document = parsed.value;

  if (!equalFold(trimSpace(document.Algorithm), "Ed25519")) return {{}, fail("unsupported signature algorithm")};
  // The key id is only the document's claim. It chooses among the trusted keys and cannot bring in
  // one of its own.
  const trustedKeyMaterial* selected = selectKey(keys, document.KeyID);
  if (selected == nullptr) return {{}, keyIdMismatch(document.KeyID, keys)};
  const trustedKeyMaterial& key = *selected;

  auto signature = decodeBase64(trimSpace(document.Signature));
  if (!signature) return {{}, signature.err};
  auto publicKey = decodeBase64(key.PublicKey);
  if (!publicKey) return {{}, publicKey.err};
  // An Ed25519 public key has 32 bytes and a signature 64.
  if (publicKey.value.size() != 32 || signature.value.size() != 64)
    return {{}, fail("signature/public key size invalid")};

  // From here on the library judges: when it cannot, that is no verdict on the signature.
  if (auto e = crypto::ready()) return {{}, unavailable(e)};
  // This tests the trusted entry itself: a public key and fingerprint that do not belong together
  // are refused before any signature is judged by them.
  if (!equalFold(crypto::lowerHexDigits(crypto::sha256(publicKey.value)), key.Fingerprint)) {
    return {{}, fail("trusted public key fingerprint mismatch")};
  }
  const auto verdict = crypto::ed25519Check(publicKey.value, signature.value, manifestBytes);
  // An error here means the check could not be run; a signature that was judged and found wrong is
  // told by the value below.
  if (!verdict) return {{}, unavailable(verdict.err)};
  if (verdict.value != crypto::signatureVerdict::valid)
    return {{}, fail("launcher manifest signature verification FAILED")};
  return {key, ok()};
}

error verifySignature(std::string_view manifestBytes, std::string_view signatureBytes, const trustedKeyMaterial& key) {
  // The one key becomes a list of one, so both forms follow the same rules; the key that matched
  // is dropped.
  return verifySignature(manifestBytes, signatureBytes, std::vector<trustedKeyMaterial>{key}).err;
}

}  // namespace updater
