#include "launcher_client/rollback_copies.h"

#include <algorithm>
#include <vector>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_client/install_paths.h"
#include "launcher_platform/files.h"
#include "launcher_platform/ownership.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/release_files.h"

#include "launcher_client_internal/public_error.h"
#include "update_lock.h"

namespace launcher_client {
namespace {

namespace platform = updater::platform;

// The folder a record names, by its last path element: the updater writes the rollback
// directory as a full path, and a bare folder name reads the same.
std::string folderNamed(const std::string& rollbackDir) { return updater::lastPathElement(rollbackDir); }

// The rollback folder of an interrupted update, when a journal is there: recovery needs
// it.
result<std::string> journaledFolder(const std::string& installDir) {
  const std::string path = journalPath(installDir);
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, path)) return {{}, untrusted(e)};
  auto rollbackDir = updater::readJournalRollbackDir(path);
  if (!rollbackDir) {
    if (rollbackDir.err.notFound) return {std::string(), ok()};
    return {{}, publicError(rollbackDir.err)};
  }
  return {folderNamed(rollbackDir.value), ok()};
}

result<std::string> recordedFolder(const std::string& installDir) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.LastUpdate)) return {{}, untrusted(e)};
  auto record = updater::readState(lastUpdatePath(installDir));
  if (!record) {
    if (record.err.notFound) return {std::string(), ok()};
    return {{}, publicError(record.err)};
  }
  return {folderNamed(record.value.RollbackDir), ok()};
}

}  // namespace

result<pruneOutcome> pruneRollbackCopies(const std::string& installDir) {
  pruneOutcome outcome;
  const std::string root = rollbackRoot(installDir);
  // Before anything, the lock included: nothing of an install that others may change is
  // touched.
  if (auto e = updater::checkInstallEntries(updater::layoutOf(installDir))) return {std::move(outcome), untrusted(e)};
  if (platform::queryStatus(root).notFound) return {std::move(outcome), ok()};

  const updateLock lock(installDir);
  if (lock.heldElsewhere()) {
    outcome.UpdateRunning = true;
    return {std::move(outcome), ok()};
  }
  if (lock.untrusted()) return {std::move(outcome), untrusted(lock.failure())};
  if (lock.failure()) return {std::move(outcome), publicError(lock.failure())};

  // The folder is opened as itself and each copy removed relative to it: a link planted
  // at its name, or among the copies, never leads the removal anywhere else.
  if (auto e = platform::checkOwnedEntry(root, platform::entryKind::folder)) return {std::move(outcome), untrusted(e)};
  auto copies = platform::openFolder(root);
  if (!copies) return {std::move(outcome), publicError(copies.err)};
  const platform::folderCloser closeCopies(copies.value);
  if (auto e = platform::checkOwnedFolder(copies.value)) return {std::move(outcome), untrusted(e)};

  std::vector<std::string> keep;
  for (auto* named : {&recordedFolder, &journaledFolder}) {
    auto folder = named(installDir);
    if (!folder) return {std::move(outcome), folder.err};
    if (!folder.value.empty()) keep.push_back(folder.value);
  }
  // Names as the system compares them (without regard to case on Windows).
  const auto kept = [&](const std::string& name) {
    return std::any_of(keep.begin(), keep.end(), [&](const std::string& k) { return platform::samePathText(k, name); });
  };

  auto entries = platform::listFolder(copies.value);
  if (!entries) return {std::move(outcome), publicError(entries.err)};
  std::sort(entries.value.begin(), entries.value.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  error first;
  for (const auto& entry : entries.value) {
    if (!entry.isDirectory) continue;
    if (kept(entry.name)) {
      outcome.Kept.push_back(entry.name);
      continue;
    }
    if (auto e = platform::removeTreeIn(copies.value, entry.name)) {
      outcome.Kept.push_back(entry.name);
      if (!first) first = publicError(e);
      continue;
    }
    outcome.Removed.push_back(entry.name);
  }
  return {std::move(outcome), first};
}

}  // namespace launcher_client
