// Shared by the fuzz targets: the release that the signature targets sign and verify,
// and the check that stops a run when a property of the code under test does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trust/base64.h"
#include "trust/crypto.h"
#include "trust/trusted_key.h"

namespace updater::fuzz {

// A broken property is a finding: say which one and abort, so that libFuzzer keeps the input.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "\nproperty broken: %s\n", property);
  std::abort();
}

inline std::string_view bytesOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The manifest that tests/support/release_fixture.cpp writes for the default release
// (four files, each "new <name>"); corpus/manifest/valid.json holds the same bytes.
inline constexpr std::string_view kFixtureManifest =
    "{\n"
    "  \"manifest_version\": 1,\n"
    "  \"sequence\": 7,\n"
    "  \"release\": \"1.2.3\",\n"
    "  \"security\": {\"hash_algorithm\": \"SHA-256\", \"signature_algorithm\": \"Ed25519\", \"key_id\": "
    "\"11a33412269c127f\"},\n"
    "  \"files\": [\n"
    "    {\"id\": \"qel_vyn_launcher\", \"enabled\": true, \"source\": \"files/qel_vyn_launcher.exe\", \"target\": "
    "\"qel_vyn_launcher.exe\", \"sha256\": \"1e99c9bb1d4f357bfb4240b12a80776f10dca31dd20c3b65ef082163a62ea08e\", "
    "\"size\": 24},\n"
    "    {\"id\": \"qel_vyn_core\", \"enabled\": true, \"source\": \"files/qel_vyn_core.exe\", \"target\": "
    "\"qel_vyn_core.exe\", \"sha256\": \"725d0363b3fad66df820d8bf522bf1897f631720db2bd0745aebb4731729174b\", "
    "\"size\": 20},\n"
    "    {\"id\": \"vyninjector\", \"enabled\": true, \"source\": \"files/vyninjector.exe\", \"target\": "
    "\"vyninjector.exe\", \"sha256\": \"ff9b0f81a8116c72f1b9f330a973178ca9edf7c44e62a89116a3b70e7c0bcc9e\", "
    "\"size\": 19},\n"
    "    {\"id\": \"qel_vyn_updater\", \"enabled\": true, \"source\": \"files/qel_vyn_updater.exe\", \"target\": "
    "\"qel_vyn_updater.exe\", \"sha256\": \"056e131157b3706b04f01928dd88b3085fecec15f5f4575d42bc92bb7d2969cd\", "
    "\"size\": 23}\n"
    "  ]\n"
    "}\n";

// The development key (launcher/updater/keys, tests and the demonstration only), so that
// the targets do not depend on the key a build trusts.
inline constexpr std::string_view kDevelopmentSeedBase64 = "7lnHtAsZUr2pYTjEBCuDxzy2uZke74MdEq1G2mwN3EQ=";

struct signedRelease {
  trustedKeyMaterial key;
  std::string manifest;
  std::string signature;  // the 64 signature bytes over `manifest`
  std::string document;   // a signature document that carries them
};

inline const signedRelease& developmentRelease() {
  static const signedRelease release = [] {
    signedRelease r;
    const auto seed = decodeBase64(kDevelopmentSeedBase64);
    require(static_cast<bool>(seed) && seed.value.size() == 32, "development seed decodes to 32 bytes");
    const auto publicKey = crypto::ed25519PublicKey(seed.value);
    require(static_cast<bool>(publicKey), "development public key derived");
    r.key.PublicKey = encodeBase64(publicKey.value);
    r.key.Fingerprint = crypto::lowerHexDigits(crypto::sha256(publicKey.value));
    r.key.KeyID = r.key.Fingerprint.substr(0, 16);
    require(r.key.KeyID == "11a33412269c127f", "development key identifier");
    r.manifest = std::string(kFixtureManifest);
    const auto signature = crypto::ed25519Sign(seed.value, r.manifest);
    require(static_cast<bool>(signature) && signature.value.size() == 64, "fixture manifest signed");
    r.signature = signature.value;
    r.document = "{\"algorithm\":\"Ed25519\",\"key_id\":\"" + r.key.KeyID + "\",\"signature\":\"" +
                 encodeBase64(r.signature) + "\"}\n";
    return r;
  }();
  return release;
}

}  // namespace updater::fuzz
