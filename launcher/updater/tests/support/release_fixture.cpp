/*
 * Builds signed releases on disk, along with the keys that sign them. makeRelease() fills a
 * releaseFixture, writes the staged files and hands over to signAgain(), which renders the
 * manifest and signs the same text that it writes. A test can change the fixture's fields and call
 * signAgain() to bring manifest and signature into step again.
 */
#include "support/release_fixture.h"

#include <regex>

#include "support/scratch_dir.h"
#include "trust/base64.h"
#include "trust/crypto.h"
#include "trust/manifest.h"

namespace updater::testing {

std::string developmentSeed() { return decodeBase64("7lnHtAsZUr2pYTjEBCuDxzy2uZke74MdEq1G2mwN3EQ=").value; }

std::string signatureDocument(std::string_view manifestBytes, std::string_view keyId) {
  // Only the id varies while the seed stays the same, so a document can name a key other than the
  // one that signed it.
  return signatureDocument(manifestBytes, testKey{std::string(keyId), developmentSeed()});
}

std::string sha256Hex(std::string_view bytes) { return crypto::lowerHexDigits(crypto::sha256(bytes)); }

testKey developmentKey() { return {"11a33412269c127f", developmentSeed()}; }

testKey keyFromSeed(const std::string& seed) {
  const auto publicKey = crypto::ed25519PublicKey(seed);
  // The id is the first 16 hex digits, that is 8 bytes, of the SHA-256 of the public key.
  return {sha256Hex(publicKey.value).substr(0, 16), seed};
}

testKey keyFromFile(const std::string& path) {
  const std::string text = readFile(path);
  std::smatch seed;
  // The pattern expects exactly one space after the colon. The match refers into `text`, which
  // therefore has to be a named variable that outlives it.
  std::regex_search(text, seed, std::regex("\"private_seed\": \"([A-Za-z0-9+/=]+)\""));
  return keyFromSeed(decodeBase64(seed[1].str()).value);
}

std::string signatureDocument(std::string_view manifestBytes, const testKey& key) {
  const auto signature = crypto::ed25519Sign(key.seed, manifestBytes);
  return "{\"algorithm\":\"Ed25519\",\"key_id\":\"" + key.keyId + "\",\"signature\":\"" +
         encodeBase64(signature.value) + "\"}\n";
}

std::string manifestText(const releaseFixture& release) {
  std::string text = "{\n  \"manifest_version\": 1,\n  \"sequence\": " + std::to_string(release.sequence) +
                     ",\n  \"release\": \"" + release.release +
                     "\",\n  \"security\": {\"hash_algorithm\": \"SHA-256\", \"signature_algorithm\": \"Ed25519\", "
                     "\"key_id\": \"" +
                     release.keyId + "\"},\n  \"files\": [";
  bool first = true;
  // Entries follow the order of requiredTargets, not that of the map. A file under another name is
  // staged by makeRelease() but not listed here.
  for (const auto target : requiredTargets) {
    const auto found = release.files.find(std::string(target));
    if (found == release.files.end()) continue;
    const std::string& content = found->second;
    text += first ? "\n" : ",\n";
    first = false;
    // The id is the target without its last four characters, as "tool.exe" would give "tool".
    text += "    {\"id\": \"" + std::string(target.substr(0, target.size() - 4)) +
            "\", \"enabled\": true, \"source\": \"files/" + std::string(target) + "\", \"target\": \"" +
            std::string(target) + "\", \"sha256\": \"" + sha256Hex(content) +
            "\", \"size\": " + std::to_string(content.size()) + "}";
  }
  return text + "\n  ]\n}\n";
}

releaseFixture makeRelease(const std::string& root, std::map<std::string, std::string> files) {
  releaseFixture release;
  if (files.empty()) {
    for (const auto target : requiredTargets) files[std::string(target)] = "new " + std::string(target);
  }
  release.files = std::move(files);
  release.stageDir = root + "/stage";
  release.manifestPath = root + "/manifest.json";
  release.signaturePath = root + "/manifest.sig";
  for (const auto& [name, content] : release.files) writeFile(release.stageDir + "/files/" + name, content);
  signAgain(release, developmentKey());
  return release;
}

// The staged files stay as they are; changed content in `files` alters only the hash and size
// listed. The manifest names release.keyId and the signature names key.keyId, so signing with
// another key needs both set for them to agree.
void signAgain(releaseFixture& release, const testKey& key) {
  const std::string text = manifestText(release);
  writeFile(release.manifestPath, text);
  writeFile(release.signaturePath, signatureDocument(text, key));
}

}  // namespace updater::testing
