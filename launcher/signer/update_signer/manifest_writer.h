// Writes the manifest for a release: one entry per launcher file, in the order the
// updater lists its required files, each with the file's SHA-256 and size.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"
#include "trust/manifest.h"
#include "trust/trusted_key.h"

namespace updater::signer {

struct manifestRequest {
  std::string Release;
  std::int32_t Sequence = 0;
  // The key the manifest will be signed with; only its KeyID is written.
  trustedKeyMaterial Key;
  // Holds the launcher files under their install names.
  std::string FilesDirectory;
};

// The manifest's text: JSON with two-space indentation, LF line ends and a final line
// feed. The text is parsed and checked as the updater would before it is returned.
result<std::string> manifestText(const manifestRequest& request);

// The text of a manifest record in the same form, checked as the updater would check it
// under `key`: what a release published again gets, with its sequence and key changed.
result<std::string> manifestTextOf(const manifest& m, const trustedKeyMaterial& key);

// Reads a sequence number: decimal digits only, 1 to 2147483647.
result<std::int32_t> parseSequence(const std::string& text);

}  // namespace updater::signer
