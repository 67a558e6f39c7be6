// After a crash: an applying run keeps a journal while it changes files
// ("<install>/updates/launcher_update_journal.json"). A journal that is still there when
// no updater runs means an update was cut short; `qel_vyn_updater -recover
// -install-dir <install>` then puts the previous files back, under the same lock
// ("updates/launcher_updater.lock") that an applying run holds.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_client/error.h"
#include "launcher_client/exit_status.h"

namespace launcher_client {

// True when the journal of an applying run is there: an update was cut short, or one is
// running right now (recoverInterruptedUpdate tells these apart).
bool interruptedUpdatePending(const std::string& installDir);

// Runs the updater with -recover for `installDir` and waits up to `timeoutNanoseconds`
// for it. Returns its exit status: exit_status::kSuccess (files put back, or nothing to
// put back), kUpdateRunning (another run holds the lock: leave the install alone) or
// kRecoveryFailed (the journal is kept for another try); an error when it could not be
// started or did not end in time (it is then ended).
result<int> recoverInterruptedUpdate(const std::string& updaterPath, const std::string& installDir,
                                     std::int64_t timeoutNanoseconds);

}  // namespace launcher_client
