#include "install/transaction.h"

#include <algorithm>
#include <vector>

#include "launcher_contract/busy_retry.h"
#include "install/file_placement.h"
#include "launcher_contract/time_stamps.h"
#include "launcher_platform/files.h"
#include "launcher_platform/ownership.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/install_layout.h"
#include "trust/file_digest.h"

namespace updater {
namespace {

bool isRunningProgram(const std::string& path) {
  const auto self = platform::runningProgramIdentity();
  if (!self) return false;
  const auto here = platform::identityOf(path);
  return here && here.value == self.value;
}

// `path` relative to the install directory when it lies inside it, else as it is.
std::string relativeToInstall(const installLayout& layout, const std::string& path) {
  const std::string prefix = layout.Root + platform::kPathSeparator;
  if (path.size() > prefix.size() && platform::samePathText(path.substr(0, prefix.size()), prefix)) {
    return path.substr(prefix.size());
  }
  return path;
}

bool sameDigest(const fileDigest& file, std::int64_t size, const std::string& sha256) {
  return !file.Err && file.Count == size && file.Digest == sha256;
}

// Undoes one target; `changed` tells whether the target was written back or removed.
// With `moving`, a backup is put back by moving it into place, which takes no room, in
// place of a copy.
error undo(const placement& item, const updateJournal& journal, const installLayout& layout, bool& changed,
           bool moving = false) {
  // The record says the run never began to put a new file there: nothing of it to undo.
  if (journal.PlacementsRecorded && !item.Replacing) return ok();
  const std::string installed = targetPathIn(layout.Root, item.Target);
  const std::string rollbackDir = layout.rollbackDir(journal.RollbackDir);
  // A copy that the run began or could not rename into place is the run's too.
  if (const std::string temporary = temporaryPathOf(installed); !platform::queryStatus(temporary)) {
    (void)platform::removePath(temporary);
  }
  if (!item.Existed) {
    // The run created it: it goes, or a running program's file goes out of the way.
    const bool there = !platform::queryStatus(installed);
    const placeOutcome removed = removeFile(installed, rollbackDir);
    changed = there && !removed.err;
    return removed.err;
  }
  if (!item.BackedUp) return ok();  // never copied, so never replaced either
  const std::string backup = targetPathIn(rollbackDir, item.Target);

  // What is at the target already is what the backup holds: nothing to undo (the run was
  // cut short before its copy took the name, or the new file is the old one).
  const fileDigest current = shaFile(installed);
  const bool recorded = item.BackupSize >= 0;
  if (recorded) {
    if (sameDigest(current, item.BackupSize, item.BackupSHA256)) return ok();
  } else if (!current.Err && sameDigest(shaFile(backup), current.Count, current.Digest)) {
    return ok();
  }

  placeRequest request;
  request.KeepMode = true;
  request.AsideFolder = rollbackDir;
  const expectedContent expected{item.BackupSize, item.BackupSHA256};
  if (recorded) request.Expected = &expected;
  const placeOutcome placed =
      moving ? moveIntoPlace(backup, installed, request) : placeFile(backup, installed, request);
  if (placed.mismatch) return fail("backup " + backup + " does not hold the bytes the journal recorded for it");
  changed = !placed.err;
  return placed.err;
}

}  // namespace

std::string rollbackFolderName(const platform::calendarTime& utc) { return formatRollbackStamp(utc); }

updateJournal beginJournal(const manifest& m, std::string rollbackFolder) {
  updateJournal journal;
  journal.Release = m.Release;
  journal.Sequence = m.Sequence;
  journal.RollbackDir = std::move(rollbackFolder);
  journal.Phase = kJournalPhaseBackup;
  return journal;
}

entryFailure backupTargets(const installLayout& layout, const manifest& m, updateJournal& journal) {
  journal.Items.clear();
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    const error status = platform::queryStatus(targetPathIn(layout.Root, entry.Target));
    if (status && !status.notFound) return {status, entry.Target};
    placement item;
    item.Target = entry.Target;
    item.Existed = !status;
    journal.Items.push_back(std::move(item));
  }
  if (auto e = writeJournal(layout.Journal, journal)) return {e, std::string(), true};

  const std::string rollbackDir = layout.rollbackDir(journal.RollbackDir);
  for (auto& item : journal.Items) {
    if (!item.Existed) continue;
    placeRequest request;
    request.KeepMode = true;
    request.Digest = true;
    const placeOutcome copied =
        placeFile(targetPathIn(layout.Root, item.Target), targetPathIn(rollbackDir, item.Target), request);
    if (copied.err) return {copied.err, item.Target};
    item.BackedUp = true;
    item.BackupSize = copied.Size;
    item.BackupSHA256 = copied.SHA256;
    if (auto e = writeJournal(layout.Journal, journal)) return {e, std::string(), true};
  }
  return {};
}

error markReplacing(const installLayout& layout, updateJournal& journal) {
  journal.Phase = kJournalPhaseReplace;
  return writeJournal(layout.Journal, journal);
}

replaceFailure replaceTargets(const installLayout& layout, const std::string& stageDir, const manifest& m,
                              updateJournal& journal) {
  const std::string rollbackDir = layout.rollbackDir(journal.RollbackDir);
  journal.PlacementsRecorded = true;
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    // backupTargets listed every enabled target.
    const auto listed = std::find_if(journal.Items.begin(), journal.Items.end(),
                                     [&](const placement& item) { return item.Target == entry.Target; });
    placement* item = listed == journal.Items.end() ? nullptr : &*listed;
    // On disk before the copy begins: a run cut short from here on may have changed it.
    if (item != nullptr) {
      item->Replacing = true;
      if (auto e = writeJournal(layout.Journal, journal)) {
        item->Replacing = false;  // never begun: the journal on disk says so too
        return {replaceFailure::step::journal, e, entry.Target};
      }
    }
    const std::string installed = targetPathIn(layout.Root, entry.Target);
    const expectedContent expected{entry.Size, entry.SHA256};
    placeRequest request;
    request.Expected = &expected;
    // Only our own running file may be moved: any other program that holds a target must
    // have ended first (the launcher lists it to be waited for).
    if (isRunningProgram(installed)) request.AsideFolder = rollbackDir;
    const placeOutcome placed = placeFile(stagedPath(stageDir, entry), installed, request);
    if (placed.err) return {replaceFailure::step::copy, placed.err, entry.Target};
    if (placed.mismatch) return {replaceFailure::step::verify, ok(), entry.Target};
    if (item != nullptr) {
      item->Placed = true;
      if (!placed.movedAsideTo.empty()) item->MovedAside = relativeToInstall(layout, placed.movedAsideTo);
      // Without this record the moved file would be known by its name alone.
      if (auto e = writeJournal(layout.Journal, journal)) return {replaceFailure::step::journal, e, entry.Target};
    }
    if (!matches(installed, entry)) return {replaceFailure::step::verify, ok(), entry.Target};
  }
  return {};
}

error restore(const updateJournal& journal, const installLayout& layout, int* changed) {
  if (changed != nullptr) *changed = 0;
  if (journal.Phase != kJournalPhaseReplace) return ok();  // nothing was replaced yet
  error first;
  auto count = [&](bool itemChanged) {
    if (itemChanged && changed != nullptr) ++*changed;
  };
  // A copy that finds the disk full waits until the others are back: a new file that is
  // larger than the old one frees room as it goes.
  std::vector<const placement*> lackingRoom;
  for (const auto& item : journal.Items) {
    bool itemChanged = false;
    error step = undo(item, journal, layout, itemChanged);
    count(itemChanged);
    if (step.noSpace) {
      lackingRoom.push_back(&item);
    } else if (step && !first) {
      first = step;
    }
  }
  // What still finds no room gets its backup itself, moved into place: the rollback
  // folder then lacks that copy, but the install is whole.
  for (const placement* item : lackingRoom) {
    bool itemChanged = false;
    error step = undo(*item, journal, layout, itemChanged);
    if (step.noSpace) step = undo(*item, journal, layout, itemChanged, true);
    count(itemChanged);
    if (step && !first) first = step;
  }
  return first;
}

std::uint64_t roomNeeded(const installLayout& layout, const manifest& m) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::uint64_t kRecords = 64 * 1024;
  const auto blocks = [](std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; };
  std::uint64_t backups = 0;
  std::uint64_t grown = 0;  // what the targets replaced so far take beyond their old size
  std::uint64_t peak = 0;   // the most that one replacement takes on top of that
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    const auto installed = platform::fileSizeAt(targetPathIn(layout.Root, entry.Target));
    const std::uint64_t old = installed ? blocks(installed.value) : 0;
    const std::uint64_t fresh = blocks(static_cast<std::uint64_t>(entry.Size > 0 ? entry.Size : 0));
    backups += old;
    peak = std::max(peak, grown + fresh);
    if (fresh > old) grown += fresh - old;
  }
  return backups + peak + kRecords;
}

updateState stateRecord(const updateJournal& journal, const std::string& installDirAsGiven, std::string updatedAt) {
  updateState state;
  state.UpdatedAt = std::move(updatedAt);
  state.Release = journal.Release;
  state.Sequence = journal.Sequence;
  state.RollbackDir = layoutAsGiven(installDirAsGiven).rollbackDir(journal.RollbackDir);
  for (const auto& item : journal.Items) state.Items.push_back({item.Target, item.Existed});
  return state;
}

bool anyPlacementBegun(const updateJournal& journal) {
  return std::any_of(journal.Items.begin(), journal.Items.end(), [](const placement& item) { return item.Replacing; });
}

void removeMovedAside(const installLayout& layout, const updateJournal& journal) {
  for (const auto& item : journal.Items) {
    if (item.MovedAside.empty()) continue;
    const std::string path = platform::joinPath({layout.Root, item.MovedAside});
    const std::string name = lastPathElement(path);
    // Removed within its own folder, opened as itself, and only when that folder is ours
    // and the name carries the mark: a journal never leads to any other file.
    if (!isMovedAsideName(name)) continue;
    auto folder = platform::openFolder(platform::joinPath({path, ".."}));
    if (!folder) continue;
    const platform::folderCloser close(folder.value);
    if (platform::checkOwnedFolder(folder.value)) continue;
    (void)platform::removeEntryIn(folder.value, name);
  }
}

void removeMovedAside(const installLayout& layout) {
  // Each folder is opened as itself and its entries are removed relative to it, so that
  // a link planted among them (or in place of a folder) never leads elsewhere; only a
  // folder of our own is cleaned.
  auto removeMarked = [](platform::folderHandle& folder, auto&& belongs) {
    if (platform::checkOwnedFolder(folder)) return;
    auto entries = platform::listFolder(folder);
    if (!entries) return;
    for (const auto& entry : entries.value) {
      if (!entry.isDirectory && isMovedAsideName(entry.name) && belongs(entry.name)) {
        (void)platform::removeEntryIn(folder, entry.name);
      }
    }
  };
  if (auto rollback = platform::openFolder(layout.RollbackRoot)) {
    const platform::folderCloser closeRollback(rollback.value);
    if (auto runs = platform::listFolder(rollback.value); runs && !platform::checkOwnedFolder(rollback.value)) {
      for (const auto& run : runs.value) {
        if (!run.isDirectory) continue;
        auto folder = platform::openFolderIn(rollback.value, run.name);
        if (!folder) continue;
        const platform::folderCloser closeFolder(folder.value);
        removeMarked(folder.value, [](const std::string&) { return true; });
      }
    }
  }
  // Beside the targets only what carries a launcher file's name: nothing else of the
  // install is ever touched.
  auto root = platform::openFolder(layout.Root);
  if (!root) return;
  const platform::folderCloser closeRoot(root.value);
  removeMarked(root.value, [](const std::string& name) {
    for (const auto file : kReleaseFileNames) {
      if (name.size() > file.size() && platform::samePathText(std::string_view(name).substr(0, file.size()), file)) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace updater
