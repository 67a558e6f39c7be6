#include "install/transaction.h"

#include "install/busy_retry.h"
#include "install/copy_file.h"
#include "log/timestamp.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "trust/file_digest.h"

namespace updater {

std::string rollbackDirectoryPath(const std::string& installDir, const platform::calendarTime& utc) {
  return platform::joinPath({installDir, "updates", "launcher_rollback", formatRollbackStamp(utc)});
}

updateState beginJournal(const manifest& m, std::string rollbackDir, std::string updatedAt) {
  updateState journal;
  journal.UpdatedAt = std::move(updatedAt);
  journal.Release = m.Release;
  journal.Sequence = m.Sequence;
  journal.RollbackDir = std::move(rollbackDir);
  return journal;
}

entryFailure backupTargets(const std::string& installDir, const manifest& m, updateState& journal,
                           updateJournal& journalFile, const std::string& journalFilePath) {
  journalFile = updateJournal{};
  journalFile.Release = journal.Release;
  journalFile.Sequence = journal.Sequence;
  journalFile.RollbackDir = journal.RollbackDir;
  journalFile.Phase = kJournalPhaseBackup;
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    const error status = platform::queryStatus(targetPathIn(installDir, entry.Target));
    if (status && !status.notFound) return {status, entry.Target};
    journalFile.Items.push_back({entry.Target, !status, false});
  }
  if (auto e = writeJournal(journalFilePath, journalFile)) return {e, std::string(), true};

  for (auto& item : journalFile.Items) {
    if (item.Existed) {
      const std::string installed = targetPathIn(installDir, item.Target);
      if (auto e = copyFile(installed, targetPathIn(journal.RollbackDir, item.Target))) return {e, item.Target};
      item.BackedUp = true;
      if (auto e = writeJournal(journalFilePath, journalFile)) return {e, std::string(), true};
    }
    journal.Items.push_back({item.Target, item.Existed});
  }
  return {};
}

error markReplacing(updateJournal& journalFile, const std::string& journalFilePath) {
  journalFile.Phase = kJournalPhaseReplace;
  return writeJournal(journalFilePath, journalFile);
}

replaceFailure replaceTargets(const std::string& installDir, const std::string& stageDir, const manifest& m,
                              const std::string& rollbackDir) {
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    const std::string installed = targetPathIn(installDir, entry.Target);
    const expectedContent expected{entry.Size, entry.SHA256};
    const placeOutcome placed = placeFile(stagedPath(stageDir, entry), installed, &expected, rollbackDir);
    if (placed.err) return {replaceFailure::step::copy, placed.err, entry.Target};
    if (placed.mismatch || !matches(installed, entry)) return {replaceFailure::step::verify, ok(), entry.Target};
  }
  return {};
}

error restore(const updateState& journal, const std::string& installDir) {
  error first;
  for (const auto& item : journal.Items) {
    const std::string installed = targetPathIn(installDir, item.Target);
    error step;
    if (item.Existed) {
      step = placeFile(targetPathIn(journal.RollbackDir, item.Target), installed, nullptr, journal.RollbackDir).err;
    } else {
      step = retryWhileBusy(installed, [&] { return platform::removePath(installed); });
      if (step.notFound) step = ok();
    }
    if (step && !first) first = step;
  }
  return first;
}

}  // namespace updater
