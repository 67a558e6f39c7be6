#include "update_signer/key_file.h"

#include <nlohmann/json.hpp>

#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/base64.h"
#include "trust/crypto.h"
#include "trust/signature.h"
#include "update_signer/key_material.h"
#include "update_signer/output_files.h"
#include "update_signer/release_checks.h"

namespace updater::signer {

namespace {

constexpr const char* kAlgorithm = "Ed25519";

// What a file that is not a key file holds instead, when it is one of the signer's other
// files: "a manifest", "a signature document", "a patch list", or nothing.
const char* otherDocument(std::string_view text) {
  switch (kindOf(text)) {
    case documentKind::manifest: return "a manifest";
    case documentKind::signatureDocument: return "a signature document";
    case documentKind::patchList: return "a patch list";
    case documentKind::other: return nullptr;
  }
  return nullptr;
}

// The permission bits of the file or folder at `path`; 0 when they cannot be had (and
// on Windows, which has none).
unsigned modeOf(const std::string& path) {
  auto mode = platform::permissionsAt(path);
  return mode ? mode.value : 0;
}

std::string octal(unsigned mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3) digits += static_cast<char>('0' + ((mode >> shift) & 7u));
  return digits;
}

// The text of a string member, or nullptr when the member is missing or not a string.
const std::string* stringMember(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

void wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

signingKey::signingKey(signingKey&& other) noexcept : Seed(std::move(other.Seed)), Public(std::move(other.Public)) {
  wipe(other.Seed);
}

signingKey& signingKey::operator=(signingKey&& other) noexcept {
  if (this != &other) {
    wipe(Seed);
    Seed = std::move(other.Seed);
    Public = std::move(other.Public);
    wipe(other.Seed);
  }
  return *this;
}

signingKey::~signingKey() { wipe(Seed); }

result<signingKey> keyFromSeed(std::string_view seed) {
  if (seed.size() != kSeedBytes) return {{}, fail("private seed must be 32 bytes")};
  auto publicKey = crypto::ed25519PublicKey(seed);
  if (!publicKey) return {{}, publicKey.err};
  if (publicKey.value.size() != kPublicKeyBytes) return {{}, fail("public key derived from seed is not 32 bytes")};
  result<signingKey> made;
  made.value.Seed.assign(seed);
  made.value.Public = materialForPublicKey(publicKey.value);
  return made;
}

result<signingKey> generateSigningKey() {
  auto seed = crypto::ed25519NewSeed();
  if (!seed) return {{}, seed.err};
  auto key = keyFromSeed(seed.value);
  wipe(seed.value);
  return key;
}

std::string keyFileText(const signingKey& key) {
  nlohmann::ordered_json document;
  document["algorithm"] = kAlgorithm;
  document["key_id"] = key.Public.KeyID;
  document["public_key"] = key.Public.PublicKey;
  std::string seedText = encodeBase64(key.Seed);
  document["private_seed"] = seedText;
  wipe(seedText);
  std::string text = document.dump(2) + "\n";
  wipe(document["private_seed"].get_ref<std::string&>());
  return text;
}

std::string publicKeyFileText(const trustedKeyMaterial& key) {
  nlohmann::ordered_json document;
  document["algorithm"] = kAlgorithm;
  document["key_id"] = key.KeyID;
  document["public_key"] = key.PublicKey;
  return document.dump(2) + "\n";
}

result<signingKey> parseKeyFile(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return {{}, fail("not a JSON object")};

  const std::string* algorithm = stringMember(document, "algorithm");
  const std::string* keyId = stringMember(document, "key_id");
  const std::string* publicKey = stringMember(document, "public_key");
  const std::string* seedText = stringMember(document, "private_seed");
  if (algorithm == nullptr || *algorithm != kAlgorithm) return {{}, fail("algorithm must be \"Ed25519\"")};
  if (keyId == nullptr) return {{}, fail("missing string \"key_id\"")};
  if (publicKey == nullptr) return {{}, fail("missing string \"public_key\"")};
  if (seedText == nullptr) return {{}, fail("missing string \"private_seed\"")};

  auto seed = decodeBase64(*seedText);
  wipe(*document["private_seed"].get_ptr<std::string*>());
  if (!seed) return {{}, fail("private_seed: " + seed.err.message)};
  auto key = keyFromSeed(seed.value);
  wipe(seed.value);
  if (!key) return key;

  // The file's public half must be the one its seed gives: a mismatch means the file
  // was edited or put together from two keys, and signing with it would yield
  // signatures under a key nobody expects.
  if (*publicKey != key.value.Public.PublicKey) return {{}, fail("public_key does not belong to private_seed")};
  if (*keyId != key.value.Public.KeyID) return {{}, fail("key_id does not belong to private_seed")};
  return key;
}

result<signingKey> loadKeyFile(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return {{}, text.err};
  auto key = parseKeyFile(text.value);
  if (!key) {
    const char* other = holdsPrivateKey(text.value) ? nullptr : otherDocument(text.value);
    wipe(text.value);
    if (other != nullptr) return {{}, fail("key file " + path + " is " + other + ", not a private key file")};
    return {{}, fail("key file " + path + ": " + key.err.message)};
  }
  wipe(text.value);
  return key;
}

error swappedKeyAndManifest(const std::string& keyFile, const std::string& manifestFile) {
  auto keyText = platform::readFileUpTo(keyFile, kManifestSizeLimit.Bytes);
  auto manifestText = platform::readFileUpTo(manifestFile, kManifestSizeLimit.Bytes);
  const bool swapped = keyText && manifestText && !holdsPrivateKey(keyText.value) &&
                       kindOf(keyText.value) == documentKind::manifest && holdsPrivateKey(manifestText.value);
  if (keyText) wipe(keyText.value);
  if (manifestText) wipe(manifestText.value);
  if (!swapped) return ok();
  return fail("the key file and the manifest are swapped: " + keyFile + " is a manifest and " + manifestFile +
              " a private key file");
}

std::string privateKeyWarnings(const std::string& path) {
  auto text = platform::readFileUpTo(path, kManifestSizeLimit.Bytes);
  if (!text) return {};
  const bool isPrivate = holdsPrivateKey(text.value);
  wipe(text.value);
  if (!isPrivate) return {};
  std::string warnings;
  if (const unsigned mode = modeOf(path); (mode & 0044u) != 0) {
    warnings += "update_signer: warning: private key file " + path + " can be read by other users (mode " +
                octal(mode) + "); make it readable by its owner only (chmod 600)\n";
  }
  std::string folder = platform::joinPath({path, ".."});
  if (folder.empty()) folder = ".";
  if (const unsigned mode = modeOf(folder); (mode & 0022u) != 0) {
    warnings += "update_signer: warning: private key file " + path +
                " lies in a folder that other users can write: " + folder + " (mode " + octal(mode) +
                "); keep it in a folder of its owner's only\n";
  }
  return warnings;
}

bool holdsPrivateKey(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return false;
  auto seed = document.find("private_seed");
  if (seed == document.end()) return false;
  if (seed->is_string()) wipe(seed->get_ref<std::string&>());
  return true;
}

result<trustedKeyMaterial> loadPublicKeyFile(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return {{}, text.err};
  if (holdsPrivateKey(text.value)) {
    auto key = parseKeyFile(text.value);
    wipe(text.value);
    if (!key) return {{}, fail("key file " + path + ": " + key.err.message)};
    return {key.value.Public, ok()};
  }
  auto refused = [&](const std::string& reason) -> result<trustedKeyMaterial> {
    return {{}, fail("public key file " + path + ": " + reason)};
  };
  nlohmann::json document = nlohmann::json::parse(text.value, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return refused("not a JSON object");
  const std::string* algorithm = stringMember(document, "algorithm");
  const std::string* keyId = stringMember(document, "key_id");
  const std::string* publicKey = stringMember(document, "public_key");
  if (algorithm == nullptr || *algorithm != kAlgorithm) return refused("algorithm must be \"Ed25519\"");
  if (keyId == nullptr) return refused("missing string \"key_id\"");
  if (publicKey == nullptr) return refused("missing string \"public_key\"");
  auto material = parsePublicKey(*publicKey);
  if (!material) return refused(material.err.message);
  if (*keyId != material.value.KeyID) return refused("key_id does not belong to public_key");
  return material;
}

error writeKeyFile(const std::string& path, const signingKey& key) {
  std::string text = keyFileText(key);
  error written = writeNewPrivateFile(path, text);
  wipe(text);
  return written;
}

}  // namespace updater::signer
