#include "launcher_client/stage.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_client/install_paths.h"
#include "launcher_platform/files.h"
#include "launcher_contract/stage_rules.h"
#include "launcher_contract/json_reader.h"
#include "launcher_contract/release_files.h"
#include "launcher_contract/size_limits.h"

#include "launcher_client_internal/public_error.h"
#include "update_lock.h"

namespace launcher_client {

namespace platform = updater::platform;

namespace {

// Only what tells the files: each entry's "enabled", "source" and "size".
struct stagedEntry {
  bool Enabled = false;
  std::string Source;
  std::int64_t Size = 0;
};

std::vector<updater::json::field> entryFields(void* record) {
  auto& entry = *static_cast<stagedEntry*>(record);
  return {
      {"enabled", updater::json::kind::flag, &entry.Enabled},
      {"source", updater::json::kind::text, &entry.Source},
      {"size", updater::json::kind::int64, &entry.Size},
  };
}

// The size of the file at `path`, or nothing when there is none.
result<std::optional<std::uint64_t>> sizeIfThere(const std::string& path) {
  auto size = platform::fileSizeAt(path);
  if (size) return {size.value, ok()};
  if (size.err.notFound) return {std::nullopt, ok()};
  return {std::nullopt, publicError(size.err)};
}

}  // namespace

stagedUpdate stagedUpdateIn(const std::string& stageDir) {
  return {stageDir, joinPath({stageDir, "manifest.json"}), joinPath({stageDir, "manifest.sig"})};
}

result<bool> stagedUpdateComplete(const stagedUpdate& update) {
  auto signature = sizeIfThere(update.Sig);
  if (!signature) return {false, signature.err};
  if (!signature.value || *signature.value == 0) return {false, ok()};
  auto bytes = platform::readFileUpTo(update.Manifest, updater::kManifestSizeLimit.Bytes + 1);
  if (!bytes) return {false, bytes.err.notFound ? ok() : publicError(bytes.err)};
  if (bytes.value.empty() || bytes.value.size() > updater::kManifestSizeLimit.Bytes) return {false, ok()};
  std::vector<stagedEntry> files;
  if (updater::json::readDocument(bytes.value, {updater::json::objectArrayField("files", files, entryFields)})) {
    return {false, ok()};
  }
  bool any = false;
  for (const auto& entry : files) {
    if (!entry.Enabled) continue;
    any = true;
    auto size = sizeIfThere(updater::stagedFilePath(update.Stage, entry.Source));
    if (!size) return {false, size.err};
    if (!size.value || entry.Size < 0 || *size.value != static_cast<std::uint64_t>(entry.Size)) return {false, ok()};
  }
  return {any, ok()};
}

result<bool> dropStage(const std::string& installDir, const std::string& stageDir) {
  // The updater's own rule: removing such a stage would take the install or its records with it.
  if (updater::stageOverlapsInstall(stageDir, installDir)) {
    return {false, fail("refusing to drop stage " + stageDir + ": it overlaps the install " + installDir)};
  }
  if (auto e = updater::checkInstallEntries(updater::layoutOf(installDir))) return {false, untrusted(e)};
  if (platform::queryStatus(stageDir).notFound) return {true, ok()};
  const updateLock lock(installDir);
  if (lock.heldElsewhere()) return {false, ok()};
  if (lock.untrusted()) return {false, untrusted(lock.failure())};
  if (lock.failure()) return {false, publicError(lock.failure())};
  const stagedUpdate documents = stagedUpdateIn(stageDir);
  if (auto e = updater::removeStage(stageDir, documents.Manifest, documents.Sig)) return {false, publicError(e)};
  return {true, ok()};
}

}  // namespace launcher_client
