// After a crash: an applying run keeps a journal while it changes files
// ("<install>/updates/launcher_update_journal.json"). A journal that is still there when
// no updater runs means an update was cut short; `qel_vyn_updater -recover
// -install-dir <install>` then puts the previous files back, under the same lock
// ("updates/launcher_updater.lock") that an applying run holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace launcher_client {

// True when the journal of an applying run is there: an update was cut short, or one is
// running right now (the recovery tells these apart).
bool interruptedUpdatePending(const std::string& installDir);

// The updater's exit statuses for -recover.
inline constexpr int kRecovered = 0;        // files put back, or nothing to put back
inline constexpr int kUpdateRunning = 7;    // another run holds the lock: leave the install alone
inline constexpr int kRecoveryFailed = 10;  // the restore failed; the journal is kept for another try

// The program to recover with: the installed updater, or, when an interrupted update
// left the install without one, the copy of it that the update's journal names in its
// rollback directory. `installedUpdater` when neither is there.
std::string recoveryProgram(const std::string& installedUpdater, const std::string& installDir);

struct recoveryResult {
  int Status = -1;            // the updater's exit status
  bool FilesPutBack = false;  // an interrupted update was put back: the install's files changed
};

// Runs the updater with -recover for `installDir` and waits up to `timeoutNanoseconds`
// for it (the installed updater, or the journal's copy when the install has lost it). A
// launcher that is running while files are put back runs the previous release's files
// afterwards: when `FilesPutBack`, it starts itself again. An error when the updater
// could not be started or did not end in time (it is then ended).
updater::result<recoveryResult> recoverInterruptedUpdate(const std::string& updaterPath, const std::string& installDir,
                                                         std::int64_t timeoutNanoseconds);

// Hands the recovery over and returns at once: the updater (chosen as above) waits for
// each of `waitPIDs` to end (the launcher's own among them), puts the files back and then
// starts `restartProgram` in the install directory without arguments (after status 0
// only). Detached, so that it outlives the launcher. Returns its process identifier.
updater::result<std::int32_t> startRecovery(const std::string& updaterPath, const std::string& installDir,
                                            const std::vector<std::int32_t>& waitPIDs,
                                            const std::string& restartProgram);

}  // namespace launcher_client
