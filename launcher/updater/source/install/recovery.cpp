#include "install/recovery.h"

#include "launcher_contract/busy_retry.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_contract/install_layout.h"
#include "install/transaction.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/manifest.h"

namespace updater {
namespace {

error removeRecoveredJournal(const std::string& path) {
  error e = retryWhileBusy(path, [&] { return platform::removePath(path); });
  if (e && !e.notFound) return e;
  (void)platform::removePath(temporaryPathOf(path));  // a rewrite the interrupted run had begun
  // The removal on disk before anything that counts on it: a journal that came back
  // after a power cut would put back files that were already recorded as updated.
  (void)platform::syncParentDirectory(path);
  return ok();
}

// The journal's rollback folder and the backups it names must be of the install's owner
// alone before anything is put back from them.
error checkBackups(const updateJournal& journal, const installLayout& layout) {
  std::vector<std::string> names;
  for (const auto& item : journal.Items) {
    if (item.BackedUp) names.push_back(installFileName(item.Target));
  }
  return checkRollbackFolder(layout, journal.RollbackDir, names);
}

// The state file names the journal's own rollback directory: that update completed.
bool recordedAsCompleted(const updateJournal& journal, const installLayout& layout) {
  const auto state = readState(layout.LastUpdate);
  // The state file holds a joined path and the journal a bare folder name, so the last elements
  // are compared. An unreadable state file counts as not completed.
  return state && platform::samePathText(lastPathElement(state.value.RollbackDir), journal.RollbackDir);
}

}  // namespace

recoveryOutcome recoverInterruptedUpdate(const installLayout& layout) {
  recoveryOutcome outcome;
  if (auto e = checkInstallFile(layout, layout.Journal)) {
    outcome.found = !platform::queryStatus(layout.Journal);
    outcome.refused = true;
    outcome.err = e;
    return outcome;
  }
  auto journal = readJournal(layout.Journal);
  if (!journal) {
    if (!journal.err.notFound) {
      outcome.found = true;
      outcome.err = journal.err;
    }
    return outcome;
  }
  outcome.found = true;
  if (auto e = checkJournal(journal.value)) {
    outcome.err = e;
    return outcome;
  }
  if (auto e = checkInstallFile(layout, layout.LastUpdate)) {
    outcome.refused = true;
    outcome.err = e;
    return outcome;
  }
  if (recordedAsCompleted(journal.value, layout)) {
    removeMovedAside(layout, journal.value);
    outcome.err = removeRecoveredJournal(layout.Journal);
    return outcome;
  }
  if (journal.value.Phase == kJournalPhaseReplace) {
    if (auto e = checkBackups(journal.value, layout)) {
      outcome.refused = true;
      outcome.err = e;
      return outcome;
    }
  }
  int changed = 0;
  if (auto e = restore(journal.value, layout, &changed)) {
    outcome.err = e;
    return outcome;
  }
  // What the run moved aside goes while the journal still says where it lies.
  removeMovedAside(layout, journal.value);
  outcome.err = removeRecoveredJournal(layout.Journal);
  outcome.recovered = !outcome.err && changed > 0;
  outcome.Release = journal.value.Release;
  outcome.Sequence = journal.value.Sequence;
  return outcome;
}

}  // namespace updater
