/*
 * Turns raw or base64 public keys into the record the updater trusts, and that record into build
 * settings. parsePublicKey decodes and screens the text, then hands the 32 bytes to
 * materialForPublicKey, which derives the fingerprint and the identifier from them, so the three
 * fields agree with each other.
 */
#include "update_signer/key_material.h"

#include "trust/base64.h"
#include "trust/crypto.h"

namespace updater::signer {

trustedKeyMaterial materialForPublicKey(std::string_view publicKey) {
  trustedKeyMaterial key;
  key.PublicKey = encodeBase64(publicKey);
  key.Fingerprint = crypto::lowerHexDigits(crypto::sha256(publicKey));
  // Needs the fingerprint set first: the identifier is its first 16 of 64 digits.
  key.KeyID = key.Fingerprint.substr(0, kKeyIdDigits);
  return key;
}

result<trustedKeyMaterial> parsePublicKey(std::string_view base64Text) {
  auto decoded = decodeBase64(base64Text);
  // The usability check comes before anything else touches the key: the library ends
  // the process on some small keys instead of reporting them.
  if (!decoded || decoded.value.size() != kPublicKeyBytes || !crypto::ed25519KeyIsUsable(decoded.value)) {
    return {{}, fail("unusable public key")};
  }
  return {materialForPublicKey(decoded.value), ok()};
}

bool isKeyId(std::string_view text) {
  if (text.size() != kKeyIdDigits) return false;
  for (char c : text) {
    // Uppercase digits are refused, since identifiers are cut from a lowercase fingerprint.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string trustedKeyDefinitions(const trustedKeyMaterial& key) {
  return "-DUPDATER_TRUSTED_KEY_ID=" + key.KeyID + "\n" + "-DUPDATER_TRUSTED_PUBLIC_KEY=" + key.PublicKey + "\n" +
         "-DUPDATER_TRUSTED_KEY_FINGERPRINT=" + key.Fingerprint + "\n";
}

std::string additionalKeyEntry(const trustedKeyMaterial& key) {
  return key.KeyID + ":" + key.PublicKey + ":" + key.Fingerprint;
}

}  // namespace updater::signer
