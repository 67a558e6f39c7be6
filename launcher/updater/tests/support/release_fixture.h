// Signed releases for tests: four launcher files staged under "<stage>/files", a manifest
// that meets the contract, and its detached signature made with the development key.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace updater::testing {

// The development key's 32-byte private seed (tests and the demonstration only).
std::string developmentSeed();

// The detached signature document for `manifestBytes`, made with the development key.
std::string signatureDocument(std::string_view manifestBytes, std::string_view keyId = "11a33412269c127f");

// SHA-256 of `bytes` as 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);

// A signing key of the tests: its identifier and its 32-byte private seed.
struct testKey {
  std::string keyId;
  std::string seed;
};
testKey developmentKey();
// The key with this 32-byte seed.
testKey keyFromSeed(const std::string& seed);
// The key of a private key file as update_signer writes it.
testKey keyFromFile(const std::string& path);

// The detached signature document for `manifestBytes`, made with `key` and naming it.
std::string signatureDocument(std::string_view manifestBytes, const testKey& key);

struct releaseFixture {
  std::string stageDir;
  std::string manifestPath;
  std::string signaturePath;
  std::string release = "1.2.3";
  int sequence = 7;
  std::string keyId = "11a33412269c127f";  // the manifest's security key_id
  // target name -> content of the new file
  std::map<std::string, std::string> files;
};

// Stages `files` (all four targets by default, each "new <name>") under `root`/stage,
// writes a manifest for them and signs it. Returns the paths.
releaseFixture makeRelease(const std::string& root, std::map<std::string, std::string> files = {});

// The manifest text that makeRelease writes, for tests that want to alter it.
std::string manifestText(const releaseFixture& release);

// Writes the release's manifest again, as its sequence and key id now stand, and its
// signature, made with `key`.
void signAgain(releaseFixture& release, const testKey& key);

}  // namespace updater::testing
