/*
 * Builds the key list once, on first use, from the configured constants; later calls share that
 * one list.
 */
#include "trust/trusted_key.h"

#include "trusted_key_material.h"

namespace updater {

const std::vector<trustedKeyMaterial>& trustedKeys() {
  static const std::vector<trustedKeyMaterial> keys = [] {
    // The primary key goes in first: builtInKey() takes the front, which therefore always exists.
    std::vector<trustedKeyMaterial> all{
        {built_in::kTrustedKeyId, built_in::kTrustedPublicKey, built_in::kTrustedKeyFingerprint}};
    for (const auto& key : built_in::kAdditionalTrustedKeys) all.push_back({key.KeyID, key.PublicKey, key.Fingerprint});
    return all;
  }();
  return keys;
}

const trustedKeyMaterial& builtInKey() { return trustedKeys().front(); }

}  // namespace updater
