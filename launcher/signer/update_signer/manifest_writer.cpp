/*
 * Builds a release manifest from the files on disk and proves it before handing out its text.
 * manifestText checks the request, hashes each required file into a manifest record and passes
 * that to manifestTextOf, which serialises it, parses the text back and validates it under the
 * key. A finished record can also enter at manifestTextOf directly, so the closing checks cover
 * both ways in.
 */
#include "update_signer/manifest_writer.h"

#include "launcher_platform/text.h"
#include "launcher_platform/paths.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"
#include "update_signer/document_text.h"
#include "update_signer/release_checks.h"

namespace updater::signer {

namespace {

std::string withoutExeSuffix(std::string_view name) {
  constexpr std::string_view suffix = ".exe";
  // The name must be longer than the suffix: "launcher.exe" gives "launcher", but a bare ".exe"
  // stays whole instead of becoming an empty id. The match is case-sensitive.
  if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

}  // namespace

result<std::int32_t> parseSequence(const std::string& text) {
  constexpr std::int64_t kLargest = 2147483647;
  if (text.empty()) return {0, fail("sequence must be a positive whole number")};
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {0, fail("sequence must be a positive whole number")};
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // Leading zeros pass: "007" gives 7.
    if (value > kLargest) return {0, fail("sequence must not exceed 2147483647")};
  }
  if (value == 0) return {0, fail("sequence must be a positive whole number")};
  return {static_cast<std::int32_t>(value), ok()};
}

result<std::string> manifestText(const manifestRequest& request) {
  if (trimSpace(request.Release).empty()) return {{}, fail("release must not be blank")};
  if (hasControlCharacters(request.Release)) return {{}, fail(kReleaseWithControlCharacters)};
  if (request.Sequence <= 0) return {{}, fail("sequence must be a positive whole number")};

  manifest m;
  m.ManifestVersion = 1;
  m.Sequence = request.Sequence;
  m.Release = request.Release;
  m.Security = {"SHA-256", "Ed25519", request.Key.KeyID};
  for (std::string_view target : requiredTargets) {
    const std::string name(target);
    const std::string path = platform::joinPath({request.FilesDirectory, name});
    fileDigest digest = shaFile(path);
    // One file that cannot be hashed stops the whole manifest, so a partial list is never
    // returned.
    if (digest.Err) return {{}, digest.Err};
    updateFile entry;
    entry.ID = withoutExeSuffix(name);
    entry.Enabled = true;
    entry.Source = "files/" + name;
    entry.Target = name;
    entry.SHA256 = digest.Digest;
    entry.Size = digest.Count;
    m.Files.push_back(std::move(entry));
  }
  auto text = manifestTextOf(m, request.Key);
  if (!text) return {{}, fail(text.err.message)};
  return text;
}

result<std::string> manifestTextOf(const manifest& m, const trustedKeyMaterial& key) {
  // The ordered JSON type keeps members in the order they are assigned. Moving these lines changes
  // the bytes of the text, and with them any hash or signature made over it.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const updateFile& file : m.Files) {
    nlohmann::ordered_json entry;
    entry["id"] = file.ID;
    entry["enabled"] = file.Enabled;
    entry["source"] = file.Source;
    entry["target"] = file.Target;
    entry["sha256"] = file.SHA256;
    entry["size"] = file.Size;
    files.push_back(std::move(entry));
  }

  nlohmann::ordered_json document;
  document["manifest_version"] = m.ManifestVersion;
  document["sequence"] = m.Sequence;
  document["release"] = m.Release;
  document["security"] = {{"hash_algorithm", m.Security.HashAlgorithm},
                          {"signature_algorithm", m.Security.SignatureAlgorithm},
                          {"key_id", m.Security.KeyID}};
  document["files"] = std::move(files);

  auto text = documentText(document);
  if (!text) return text;

  auto parsed = parseManifest(text.value);
  if (!parsed) return {{}, fail("the manifest made does not parse: " + parsed.err.message)};
  if (error refused = validateManifest(parsed.value, key)) {
    return {{}, fail("the manifest made does not pass the updater's checks: " + refused.message)};
  }
  return text;
}

}  // namespace updater::signer
