#include "install/recovery.h"

#include "install/busy_retry.h"
#include "install/journal.h"
#include "install/state_file.h"
#include "install/transaction.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace updater {
namespace {

error removeJournal(const std::string& path) {
  error e = retryWhileBusy(path, [&] { return platform::removePath(path); });
  return e.notFound ? ok() : e;
}

// The state file names the journal's own rollback directory: that update completed.
bool recordedAsCompleted(const updateJournal& journal, const std::string& installDir) {
  const auto state = readState(platform::joinPath({installDir, "updates", "launcher_last_update.json"}));
  return state && platform::samePathText(platform::joinPath({state.value.RollbackDir}),
                                         platform::joinPath({journal.RollbackDir}));
}

}  // namespace

recoveryOutcome recoverInterruptedUpdate(const std::string& installDir) {
  recoveryOutcome outcome;
  const std::string path = journalPath(installDir);
  auto journal = readJournal(path);
  if (!journal) {
    if (!journal.err.notFound) outcome.err = journal.err;
    return outcome;
  }
  if (auto e = checkJournal(journal.value, installDir)) {
    outcome.err = e;
    return outcome;
  }
  if (recordedAsCompleted(journal.value, installDir)) {
    outcome.err = removeJournal(path);
    return outcome;
  }
  if (auto e = restore(restorePlan(journal.value), installDir)) {
    outcome.err = e;
    return outcome;
  }
  outcome.err = removeJournal(path);
  outcome.recovered = !outcome.err;
  outcome.Release = journal.value.Release;
  outcome.Sequence = journal.value.Sequence;
  return outcome;
}

}  // namespace updater
