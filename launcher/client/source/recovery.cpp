#include "launcher_client/recovery.h"

#include "launcher_client/held_back.h"

#include "launcher_contract/install_layout.h"
#include "launcher_platform/text.h"
#include "launcher_contract/last_attempt_record.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/journal.h"
#include "launcher_contract/option_words.h"
#include "launcher_platform/files.h"
#include "launcher_platform/process.h"
#include "launcher_contract/release_files.h"

#include "launcher_client_internal/public_error.h"
#include "update_lock.h"

namespace launcher_client {

namespace platform = updater::platform;
namespace option_word = updater::option_word;
using updater::option_word::dashed;

bool interruptedUpdatePending(const std::string& installDir) {
  return !platform::queryStatus(updater::layoutOf(installDir).Journal);
}

bool updateRunning(const std::string& installDir) {
  // No lock file: no run has ever held it.
  if (platform::queryStatus(updater::layoutOf(installDir).Lock).notFound) return false;
  // Trying to take the lock is the test itself: when it is free, this object holds it until the
  // function returns. The check above keeps a mere question from creating the lock file.
  const updateLock lock(installDir);
  return lock.heldElsewhere();
}

namespace {

// The program to recover with, or why the copy that would stand in for a missing updater
// may not be run: only a journal and a copy that no other account can have put there or
// changed, since the copy runs with this launcher's rights.
result<std::string> vouchedRecoveryProgram(const std::string& installedUpdater, const std::string& installDir) {
  if (!platform::queryStatus(installedUpdater)) return {installedUpdater, ok()};
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (platform::queryStatus(layout.Journal)) return {installedUpdater, ok()};
  if (auto e = updater::checkInstallFile(layout, layout.Journal)) return {installedUpdater, untrusted(e)};
  auto journal = updater::readJournal(layout.Journal);
  if (!journal || updater::checkJournal(journal.value)) return {installedUpdater, ok()};
  for (const auto& item : journal.value.Items) {
    if (!item.BackedUp || updater::lowerCase(updater::trimSpace(item.Target)) != updater::kUpdaterFileName) continue;
    const std::string backup = updater::targetPathIn(layout.rollbackDir(journal.value.RollbackDir), item.Target);
    if (platform::queryStatus(backup)) continue;
    if (auto e =
            updater::checkRollbackFolder(layout, journal.value.RollbackDir, {updater::installFileName(item.Target)})) {
      return {installedUpdater, untrusted(e)};
    }
    return {backup, ok()};
  }
  return {installedUpdater, ok()};
}

}  // namespace

std::string recoveryProgram(const std::string& installedUpdater, const std::string& installDir) {
  return vouchedRecoveryProgram(installedUpdater, installDir).value;
}

result<recoveryResult> recoverInterruptedUpdate(const std::string& updaterPath, const std::string& installDir,
                                                std::int64_t timeoutNanoseconds) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallEntries(layout)) return {{}, untrusted(e)};
  // The run replaces the record of the last attempt: a failure it tells of is held back first.
  (void)heldBackReleases(installDir);
  const auto program = vouchedRecoveryProgram(updaterPath, installDir);
  if (!program) return {{}, program.err};
  if (auto e = updater::checkProgramToRun(program.value)) return {{}, untrusted(e)};
  auto finished =
      platform::runToEnd(program.value, {dashed(option_word::kRecover), dashed(option_word::kInstallDir), installDir},
                         "", timeoutNanoseconds);
  if (!finished) return {{}, publicError(finished.err)};
  recoveryResult outcome;
  outcome.Status = finished.value.exitStatus;
  // The run's own record says whether it put an interrupted update back.
  if (auto e = updater::checkInstallFile(layout, layout.LastAttempt)) return {{}, untrusted(e)};
  const auto attempt = updater::readAttempt(layout.LastAttempt);
  outcome.FilesPutBack = outcome.Status == exit_status::kSuccess && attempt &&
                         attempt.value.Mode == updater::kAttemptModeRecover && attempt.value.Restored.value_or(false);
  return {outcome, ok()};
}

result<std::int32_t> startRecovery(const std::string& updaterPath, const std::string& installDir,
                                   const std::vector<std::int32_t>& waitPIDs, const std::string& restartProgram) {
  std::vector<std::string> arguments = {dashed(option_word::kRecover), dashed(option_word::kInstallDir), installDir};
  for (const std::int32_t pid : waitPIDs) {
    if (pid <= 0) return {{}, fail("recovery request: invalid process identifier " + std::to_string(pid))};
    arguments.insert(arguments.end(), {dashed(option_word::kWaitPid), std::to_string(pid)});
  }
  if (!restartProgram.empty()) arguments.insert(arguments.end(), {dashed(option_word::kRestart), restartProgram});
  if (auto e = updater::checkInstallEntries(updater::layoutOf(installDir))) return {{}, untrusted(e)};
  (void)heldBackReleases(installDir);
  const auto program = vouchedRecoveryProgram(updaterPath, installDir);
  if (!program) return {{}, program.err};
  if (auto e = updater::checkProgramToRun(program.value)) return {{}, untrusted(e)};
  return publicResult(platform::startDetached(program.value, arguments, ""));
}

}  // namespace launcher_client
