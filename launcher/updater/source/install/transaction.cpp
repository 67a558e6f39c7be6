#include "install/transaction.h"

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

entryFailure backupTargets(const std::string& installDir, const manifest& m, updateState& journal) {
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    const std::string installed = targetPathIn(installDir, entry.Target);
    bool existed = false;
    if (const error status = platform::queryStatus(installed); !status) {
      if (auto e = copyFile(installed, targetPathIn(journal.RollbackDir, entry.Target))) return {e, entry.Target};
      existed = true;
    } else if (!status.notFound) {
      return {status, entry.Target};
    }
    journal.Items.push_back({entry.Target, existed});
  }
  return {};
}

replaceFailure replaceTargets(const std::string& installDir, const std::string& stageDir, const manifest& m) {
  for (const auto& entry : m.Files) {
    if (!entry.Enabled) continue;
    const std::string installed = targetPathIn(installDir, entry.Target);
    if (auto e = copyFile(stagedPath(stageDir, entry), installed)) return {replaceFailure::step::copy, e, entry.Target};
    if (!matches(installed, entry)) return {replaceFailure::step::verify, ok(), entry.Target};
  }
  return {};
}

error restore(const updateState& journal, const std::string& installDir) {
  error first;
  for (const auto& item : journal.Items) {
    const std::string installed = targetPathIn(installDir, item.Target);
    error step;
    if (item.Existed) {
      step = copyFile(targetPathIn(journal.RollbackDir, item.Target), installed);
    } else if (error removed = platform::removePath(installed); removed && !removed.notFound) {
      step = removed;
    }
    if (step && !first) first = step;
  }
  return first;
}

}  // namespace updater
