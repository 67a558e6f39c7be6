// After a crash: an applying run keeps a journal while it changes files
// ("<install>/updates/launcher_update_journal.json"). A journal that is still there when
// no updater runs means an update was cut short; `qel_vyn_updater -recover
// -install-dir <install>` then puts the previous files back, under the same lock
// ("updates/launcher_updater.lock") that an applying run holds.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace launcher_client {

// True when the journal of an applying run is there: an update was cut short, or one is
// running right now (recoverInterruptedUpdate tells these apart).
bool interruptedUpdatePending(const std::string& installDir);

// The updater's exit statuses for -recover.
inline constexpr int kRecovered = 0;       // files put back, or nothing to put back
inline constexpr int kUpdateRunning = 7;   // another run holds the lock: leave the install alone
inline constexpr int kRecoveryFailed = 10; // the restore failed; the journal is kept for another try

// Runs the updater with -recover for `installDir` and waits up to `timeoutNanoseconds`
// for it. Returns its exit status; an error when it could not be started or did not end
// in time (it is then ended).
updater::result<int> recoverInterruptedUpdate(const std::string& updaterPath, const std::string& installDir,
                                              std::int64_t timeoutNanoseconds);

}  // namespace launcher_client
