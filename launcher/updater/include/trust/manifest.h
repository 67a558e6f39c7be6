// The update manifest: its records, its parse and its contract, and the file names
// derived from an entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"
#include "launcher_contract/release_files.h"
#include "trust/trusted_key.h"

namespace updater {

struct security {
  std::string HashAlgorithm;
  std::string SignatureAlgorithm;
  std::string KeyID;
};

struct updateFile {
  std::string ID;
  bool Enabled = false;
  std::string Source;
  std::string Target;
  std::string SHA256;
  std::int64_t Size = 0;
};

struct manifest {
  std::int32_t ManifestVersion = 0;
  std::int32_t Sequence = 0;
  std::string Release;
  security Security;
  std::vector<updateFile> Files;
};

// The four launcher files, in the order in which a missing one is reported.
inline constexpr const auto& requiredTargets = kReleaseFileNames;

// Reads manifest bytes by the JSON reading rules; the error is the reader's.
result<manifest> parseManifest(std::string_view bytes);

error validateManifest(const manifest& m, const trustedKeyMaterial& key = builtInKey());

inline std::string stagedFileName(const updateFile& entry) { return lastPathElement(entry.Source); }

// "<stage>/files/<staged file name>"; nothing is trimmed.
inline std::string stagedPath(std::string_view stageDir, const updateFile& entry) {
  return stagedFilePath(stageDir, entry.Source);
}

}  // namespace updater
