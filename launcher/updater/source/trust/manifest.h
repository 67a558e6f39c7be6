// The update manifest: its records, its parse and its contract, and the file names
// derived from an entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"
#include "common/install_layout.h"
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

// The last element of a path text by Windows rules (both slashes separate; a volume
// prefix is set aside); "." for an empty text, "\" when nothing but separators remain.
std::string lastPathElement(std::string_view path);

inline std::string stagedFileName(const updateFile& entry) { return lastPathElement(entry.Source); }
inline std::string installFileName(std::string_view target) { return lastPathElement(target); }

// "<stage>/files/<staged file name>", and "<directory>/<install file name>" for the
// install or rollback directory; nothing is trimmed.
std::string stagedPath(std::string_view stageDir, const updateFile& entry);
std::string targetPathIn(std::string_view directory, std::string_view target);

}  // namespace updater
