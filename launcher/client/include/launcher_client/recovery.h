// After a crash: an applying run keeps a journal while it changes files
// ("<install>/updates/launcher_update_journal.json"). A journal that is still there when
// no updater runs means an update was cut short; `qel_vyn_updater -recover
// -install-dir <install>` then puts the previous files back, under the same lock
// ("updates/launcher_updater.lock") that an applying run holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_client/error.h"
#include "launcher_client/exit_status.h"

namespace launcher_client {

// True when the journal of an applying run is there: an update was cut short, or one is
// running right now (the recovery tells these apart).
bool interruptedUpdatePending(const std::string& installDir);

// True while an applying or recovering run holds the install's lock: its files may be
// half replaced, so none of the install's programs should start. An applying run takes
// the lock once its release is verified, a moment after it starts; it is dropped however
// the run ends, so a run that was killed never counts as running.
bool updateRunning(const std::string& installDir);

// The program to recover with: the installed updater, or, when an interrupted update
// left the install without one, the copy of it that the update's journal names in its
// rollback directory. `installedUpdater` when neither is there.
std::string recoveryProgram(const std::string& installedUpdater, const std::string& installDir);

struct recoveryResult {
  // The updater's exit status: exit_status::kSuccess (files put back, or nothing to put
  // back), kUpdateRunning (an update or a recovery runs right now: do not start the
  // install's programs), kRecoveryFailed (the journal is kept for another try).
  int Status = -1;
  // An interrupted update was put back: the install's files changed, and a launcher that
  // ran during the recovery runs the interrupted release's files. It starts itself again.
  bool FilesPutBack = false;
};

// Runs the updater with -recover for `installDir` and waits up to `timeoutNanoseconds`
// for it (the installed updater, or the journal's copy when the install has lost it). An
// error when the updater could not be started or did not end in time (it is then ended).
result<recoveryResult> recoverInterruptedUpdate(const std::string& updaterPath, const std::string& installDir,
                                                std::int64_t timeoutNanoseconds);

// Hands the recovery over and returns at once, for a launcher that would rather not run
// while its files are put back: the updater (chosen as above) waits for each of
// `waitPIDs` to end (the launcher's own among them), puts the files back and then, after
// status 0 only, starts `restartProgram` in the install directory without arguments.
// Detached, so that it outlives the launcher. Returns its process identifier.
result<std::int32_t> startRecovery(const std::string& updaterPath, const std::string& installDir,
                                   const std::vector<std::int32_t>& waitPIDs, const std::string& restartProgram);

}  // namespace launcher_client
