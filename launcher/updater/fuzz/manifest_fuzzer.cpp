// The manifest reader and its contract on untrusted bytes (in a run they are read only
// after the signature has been accepted, but the reader must hold up on any input).
// Whenever the contract accepts, the properties that the later phases rely on must hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher_platform/text.h"
#include "fuzz_support.h"
#include "trust/manifest.h"

using namespace updater;

namespace {

bool isRequiredTarget(std::string_view name) {
  return std::find(requiredTargets.begin(), requiredTargets.end(), name) != requiredTargets.end();
}

bool isLowerOrUpperHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The development key identifier, which the corpus manifests name.
  static const trustedKeyMaterial key{"11a33412269c127f", "", ""};
  const std::string_view input = fuzz::bytesOf(data, size);

  const auto parsed = parseManifest(input);
  if (!parsed) {
    fuzz::require(!parsed.err.message.empty(), "a parse error carries a message");
    return 0;
  }
  const manifest& m = parsed.value;
  const error contract = validateManifest(m, key);
  if (contract) {
    fuzz::require(!contract.message.empty(), "a contract error carries a message");
    return 0;
  }

  fuzz::require(m.ManifestVersion == 1, "accepted manifest_version is 1");
  fuzz::require(m.Sequence > 0, "accepted sequence is positive");
  fuzz::require(!trimSpace(m.Release).empty(), "accepted release is not blank");
  std::size_t enabled = 0;
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    ++enabled;
    fuzz::require(entry.Size > 0, "accepted size is positive");
    const std::string_view digest = trimSpace(entry.SHA256);
    fuzz::require(digest.size() == 64 && isLowerOrUpperHex(digest), "accepted sha256 has 64 hex digits");
    // Each staged copy lies directly in <stage>/files: its name may not climb out of it.
    const std::string staged = stagedFileName(entry);
    fuzz::require(staged != ".." && staged.find(':') == std::string::npos && staged.find('/') == std::string::npos,
                  "staged file name stays inside the stage");
    fuzz::require(staged == "\\" || staged.find('\\') == std::string::npos, "staged file name has no separator");
    // Each target is one of the four launcher files, named without any directory.
    fuzz::require(isRequiredTarget(lowerCase(trimSpace(installFileName(entry.Target)))),
                  "accepted target is a launcher file");
  }
  fuzz::require(enabled == requiredTargets.size(), "an accepted manifest enables exactly the four launcher files");
  return 0;
}
