/*
 * Makes signing keys, turns them into JSON key files and reads them back, treating the seed as the
 * one source of truth. Generating and parsing both go through `keyFromSeed`, which derives the
 * public half, and parsing then compares that with what the file claims. Public-only files are
 * checked the same way, starting from the public key. `wipe` is called on strings that carried the
 * seed, and `signingKey` calls it in its move operations and destructor.
 */
#include "update_signer/key_file.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "trust/base64.h"
#include "trust/crypto.h"
#include "update_signer/key_material.h"
#include "update_signer/output_files.h"

namespace updater::signer {

namespace {

// Compared exactly, so "ed25519" in a key file is refused.
constexpr const char* kAlgorithm = "Ed25519";

// The text of a string member, or nullptr when the member is missing or not a string.
const std::string* stringMember(const nlohmann::json& object, const char* name) {
  // The returned pointer leads into the JSON object itself, so it is valid only while that object
  // lives and the member stays in place.
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

void wipe(std::string& secret) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // not read again. The loop must come before `clear`, which sets the size to 0.
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

signingKey::signingKey(signingKey&& other) noexcept : Seed(std::move(other.Seed)), Public(std::move(other.Public)) {
  // A moved-from string is valid but its content is unspecified; this leaves it empty in any case.
  wipe(other.Seed);
}

signingKey& signingKey::operator=(signingKey&& other) noexcept {
  // Without this test, assigning a key to itself would wipe its own seed.
  if (this != &other) {
    // The old seed has to go first, because the move may release its buffer with the bytes still
    // in it.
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
  // The seed is copied, so the caller still owns its own string and has to wipe it, as
  // `generateSigningKey` and `parseKeyFile` do.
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
  // `ordered_json` keeps members in the order they are added, where plain `json` would sort them
  // by name.
  nlohmann::ordered_json document;
  document["algorithm"] = kAlgorithm;
  document["key_id"] = key.Public.KeyID;
  document["public_key"] = key.Public.PublicKey;
  std::string seedText = encodeBase64(key.Seed);
  // This copies the text, so there are two strings to wipe: `seedText` now, and the one inside the
  // document after `dump` has used it.
  document["private_seed"] = seedText;
  wipe(seedText);
  std::string text = document.dump(2) + "\n";
  wipe(document["private_seed"].get_ref<std::string&>());
  // The returned text contains the seed, and wiping it is up to the caller; `writeKeyFile` does
  // so.
  return text;
}

result<signingKey> parseKeyFile(std::string_view text) {
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value, tested
  // on the next line.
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
  // This is the string `seedText` points to, so it must be decoded first and is empty from here
  // on. The other pointers stay valid, because no member is added or removed.
  wipe(*document["private_seed"].get_ptr<std::string*>());
  if (!seed) return {{}, fail("private_seed: " + seed.err.message)};
  auto key = keyFromSeed(seed.value);
  wipe(seed.value);
  if (!key) return key;

  // The file's public half must be the one its seed gives: a mismatch means the file
  // was edited or put together from two keys, and signing with it would yield
  // signatures under a key nobody expects.
  if (*publicKey != key.value.Public.PublicKey) return {{}, fail("public_key does not belong to private_seed")};
  // The derived id is in lowercase, so the same id in capitals is refused as well.
  if (*keyId != key.value.Public.KeyID) return {{}, fail("key_id does not belong to private_seed")};
  return key;
}

result<signingKey> loadKeyFile(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return {{}, text.err};
  auto key = parseKeyFile(text.value);
  // Wiped before the result is looked at, so the file's text goes on success and on failure alike.
  wipe(text.value);
  if (!key) return {{}, fail("key file " + path + ": " + key.err.message)};
  return key;
}

bool holdsPrivateKey(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // A discarded parse result is not an object either, so broken JSON also gives false.
  if (!document.is_object()) return false;
  auto seed = document.find("private_seed");
  if (seed == document.end()) return false;
  if (seed->is_string()) wipe(seed->get_ref<std::string&>());
  // The member's presence decides, whatever its type: `"private_seed": null` counts as a private
  // key file and then fails in `parseKeyFile`.
  return true;
}

result<trustedKeyMaterial> loadPublicKeyFile(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return {{}, text.err};
  if (holdsPrivateKey(text.value)) {
    // A private key file is accepted here too, but must pass the full check against its seed; only
    // the public half is returned.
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
  // The id is worked out from the public key, so a file that pairs one key with the id of another
  // is refused.
  if (*keyId != material.value.KeyID) return refused("key_id does not belong to public_key");
  return material;
}

error writeKeyFile(const std::string& path, const signingKey& key) {
  std::string text = keyFileText(key);
  // The outcome is held back until the text is wiped, so a failed write clears it too.
  error written = writeNewPrivateFile(path, text);
  wipe(text);
  return written;
}

}  // namespace updater::signer
