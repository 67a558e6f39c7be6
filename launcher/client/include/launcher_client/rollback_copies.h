// The rollback copies under "<install>/updates/launcher_rollback": one folder per applying
// run that got past waiting, holding the files as they were before that run. The updater
// never deletes them.
#pragma once

#include <string>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

struct pruneOutcome {
  // Another update or recovery held the install's lock: nothing was looked at or removed.
  bool UpdateRunning = false;
  std::vector<std::string> Removed;  // the folders removed, by name
  std::vector<std::string> Kept;     // the folders kept, by name
};

// Removes every rollback folder except the one that the record of the last update names
// ("rollback_dir") and the one that a journal of an interrupted update names, which
// recovery still needs. It works only while no update runs: it takes the updater's lock
// ("updates/launcher_updater.lock") for that time and does nothing when another process
// holds it. Entries that are not folders (files, links) are left alone. A record or a
// journal that is there but cannot be read is an error, and then nothing is removed. A
// folder that cannot be removed is kept and the others are still removed; the error is
// then the first failure, and the outcome says what was done all the same.
result<pruneOutcome> pruneRollbackCopies(const std::string& installDir);

}  // namespace launcher_client
