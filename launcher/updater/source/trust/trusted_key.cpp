#include "trust/trusted_key.h"

#include "trusted_key_material.h"

namespace updater {

const trustedKeyMaterial& builtInKey() {
  static const trustedKeyMaterial key{built_in::kTrustedKeyId, built_in::kTrustedPublicKey,
                                      built_in::kTrustedKeyFingerprint};
  return key;
}

}  // namespace updater
