/*
 * Turns manifest bytes into a record and then holds that record against the rules a release must
 * meet. parseManifest hands the JSON reader tables that tie member names to addresses inside the
 * record, so it only fills fields; validateManifest judges them and must be called separately. Its
 * checks go from the document's own values to the enabled entries, then to the required targets,
 * and the first failure is returned.
 */
#include "trust/manifest.h"

#include <algorithm>
#include <set>

#include "launcher_platform/text.h"
#include "launcher_contract/json_reader.h"

namespace updater {
namespace {

// The table holds addresses inside the record passed in, so that record must be a security and
// must stay in place while the table is used.
std::vector<json::field> securityFields(void* record) {
  auto& s = *static_cast<security*>(record);
  return {
      {"hash_algorithm", json::kind::text, &s.HashAlgorithm},
      {"signature_algorithm", json::kind::text, &s.SignatureAlgorithm},
      {"key_id", json::kind::text, &s.KeyID},
  };
}

std::vector<json::field> fileFields(void* record) {
  auto& f = *static_cast<updateFile*>(record);
  return {
      {"id", json::kind::text, &f.ID},         {"enabled", json::kind::flag, &f.Enabled},
      {"source", json::kind::text, &f.Source}, {"target", json::kind::text, &f.Target},
      {"sha256", json::kind::text, &f.SHA256}, {"size", json::kind::int64, &f.Size},
  };
}

std::vector<json::field> manifestFields(manifest& m) {
  return {
      {"manifest_version", json::kind::int32, &m.ManifestVersion},
      {"sequence", json::kind::int32, &m.Sequence},
      {"release", json::kind::text, &m.Release},
      {"security", json::kind::object, &m.Security, securityFields},
      json::objectArrayField("files", m.Files, fileFields),
  };
}

std::string backslashesToSlashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Case, slash direction and outer spaces do not tell targets apart: " A\B.EXE " becomes "a/b.exe".
std::string targetNormalForm(std::string_view target) { return lowerCase(backslashesToSlashes(trimSpace(target))); }

std::string sourceNormalForm(std::string_view source) { return backslashesToSlashes(trimSpace(source)); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Pairs of hexadecimal digits and nothing else.
bool isHexText(std::string_view text) {
  return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), isHexDigit);
}

bool isAllowedTarget(std::string_view normalForm) {
  return std::find(requiredTargets.begin(), requiredTargets.end(), normalForm) != requiredTargets.end();
}

error validateEntry(const updateFile& entry, std::set<std::string>& seenTargets) {
  const std::string target = targetNormalForm(entry.Target);
  if (!isAllowedTarget(target)) return fail("target not allowed: " + entry.Target);
  // The set holds normal forms, so two spellings of one target collide here.
  if (!seenTargets.insert(target).second) return fail("duplicate target: " + entry.Target);
  // The digit check sees the untrimmed text, so a digest with spaces around it is refused even
  // when its trimmed length is 64.
  if (trimSpace(entry.SHA256).size() != 64 || !isHexText(entry.SHA256)) return fail("sha invalid: " + entry.ID);
  if (entry.Size <= 0) return fail("size invalid: " + entry.ID);
  const std::string source = sourceNormalForm(entry.Source);
  // A ".." is refused wherever it stands, even inside a name such as "a..b"; the colon rule keeps
  // out drive prefixes such as "C:".
  if (source.empty() || source.find("..") != std::string::npos || source.find(':') != std::string::npos) {
    return fail("source rejected: " + entry.Source);
  }
  return ok();
}

}  // namespace

result<manifest> parseManifest(std::string_view bytes) {
  manifest m;
  if (auto e = json::readDocument(bytes, manifestFields(m))) return {{}, e};
  return {std::move(m), ok()};
}

error validateManifest(const manifest& m, const trustedKeyMaterial& key) {
  if (m.ManifestVersion != 1) return fail("unsupported manifest_version=" + std::to_string(m.ManifestVersion));
  if (m.Sequence <= 0 || trimSpace(m.Release).empty()) return fail("invalid release/sequence");
  if (!equalFold(m.Security.HashAlgorithm, "SHA-256") || !equalFold(m.Security.SignatureAlgorithm, "Ed25519")) {
    return fail("manifest security contract mismatch");
  }
  if (!equalFold(m.Security.KeyID, key.KeyID)) {
    return fail("manifest security contract mismatch: the manifest names key " + shownText(m.Security.KeyID) +
                ", signed by key " + key.KeyID);
  }
  std::set<std::string> seenTargets;
  for (const auto& entry : m.Files) {
    // A disabled entry is not checked at all and cannot stand in for a required target.
    if (!entry.Enabled) continue;
    if (auto e = validateEntry(entry, seenTargets)) return e;
  }
  for (const auto name : requiredTargets) {
    if (seenTargets.count(std::string(name)) == 0) return fail("required target missing: " + std::string(name));
  }
  return ok();
}

}  // namespace updater
