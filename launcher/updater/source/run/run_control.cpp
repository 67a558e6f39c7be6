#include "run/run_control.h"

#include <optional>

#include "launcher_contract/health_token.h"
#include "launcher_contract/install_layout.h"
#include "launcher_platform/text.h"
#include "launcher_contract/last_attempt_record.h"
#include "launcher_contract/busy_retry.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/journal.h"
#include "install/recovery.h"
#include "launcher_contract/last_update_record.h"
#include "install/transaction.h"
#include "launcher_contract/exit_status.h"
#include "launcher_contract/time_stamps.h"
#include "log/updater_log.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/console.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/process.h"
#include "process/health.h"
#include "process/wait_pid.h"
#include "run/exception_shield.h"
#include "run/options.h"
#include "launcher_contract/build_identity.h"
#include "launcher_contract/stage_rules.h"
#include "launcher_contract/verification_report.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"
#include "trust/sequence_floor.h"
#include "trust/signature.h"

namespace updater {
namespace {

constexpr std::int64_t kProcessWaitLimit = 30'000'000'000;
constexpr std::int64_t kHandshakeLimit = 20'000'000'000;
// How long a launcher that missed its handshake, and what it started, may take to end.
constexpr std::int64_t kTerminationLimit = 10'000'000'000;
// How long the install's lock may be held elsewhere for a moment before another run is
// taken to hold it, and how often it is tried meanwhile.
constexpr std::int64_t kMomentaryHoldLimit = 1'000'000'000;
constexpr std::int64_t kMomentaryHoldPause = 10'000'000;

// The exit statuses have one home, which a launcher compiles against too.
using namespace exit_status;

// Where a run stands, in the order an applying run passes through it. What an unforeseen
// failure leaves to do, and the status it ends with, follow from it alone (endUnforeseen).
enum class stand {
  checkingArguments,
  checkingTrust,
  checkingSignature,
  checkingSequenceFloor,
  checkingStagedFiles,
  takingLock,
  waitingForProcesses,
  recoveringEarlierRun,
  preparingBackup,  // room, rollback folder: no journal of this run yet
  backingUp,        // from here on the journal file may be this run's
  replacing,        // from here on installed files may have changed: a failure restores them
  restarting,
  confirming,  // the new launcher confirmed; until the record is written
  recorded,    // the update stands
};

// The exit status of a run that something unforeseen stops where it stands.
int unforeseenStatus(stand where) {
  switch (where) {
    case stand::checkingArguments: return kArguments;
    case stand::checkingTrust: return kBackupFailed;
    case stand::checkingSignature: return kRejected;
    case stand::checkingSequenceFloor: return kRejected;
    case stand::checkingStagedFiles: return kStagedInvalid;
    case stand::takingLock: return kLockFailed;
    case stand::waitingForProcesses: return kWaitFailed;
    case stand::recoveringEarlierRun: return kBackupFailed;
    case stand::preparingBackup: return kBackupFailed;
    case stand::backingUp: return kBackupFailed;
    case stand::replacing: return kReplaceFailed;
    case stand::restarting: return kRestartFailed;
    case stand::confirming: return kHandshakeRolledBack;
    case stand::recorded: return kSuccess;
  }
  return kArguments;
}

bool journalMayBeOurs(stand where) { return where >= stand::backingUp; }
bool filesMayHaveChanged(stand where) { return where >= stand::replacing; }

// What the run holds from phase to phase.
struct run {
  options Options;
  installLayout Layout;  // every path of the install, from the absolute -install-dir
  updaterLog Log;
  manifest Manifest;
  trustedKeyMaterial Key;  // the trusted key the manifest's signature verified under
  platform::fileLock Lock;
  updateJournal Journal;  // what the run did to each target; on disk while files may be mixed
  std::string UpdatedAt;  // when the backup phase began, for the state record
  platform::processHandle Launcher;
  attemptRecord Attempt;
  stand Stand = stand::checkingArguments;
  // The launcher to start once the run has recorded how it ended and let go of the
  // install (runUpdater): started earlier, it would find the install still locked, as if
  // an update ran, and the attempt record still open.
  bool RestartsLauncher = false;
};

// The one way a run moves on: forward, to where it now stands.
void moveOn(run& r, stand next) {
  if (next > r.Stand) r.Stand = next;
}

// A check with -verify-only leaves no attempt behind; every other run does, from its start.
bool keepsAttempt(const run& r) { return !r.Options.VerifyOnly || r.Options.Recover; }

bool isBlank(const std::string& value) { return trimSpace(value).empty(); }

// Each phase returns the exit status that ends the run, or -1 to go on.
constexpr int kContinue = -1;

std::string utcNow() { return formatUpdatedAt(platform::toUtc(platform::wallClockNow())); }

bool holdsLock(const run& r) { return r.Lock.handle.native != -1 && !r.Lock.err && !r.Lock.heldElsewhere; }

// The attempt record follows the run; a failure to write it changes nothing. It belongs to
// the run that holds the install's lock: a run writes it while it holds the lock, or while
// nobody does (taking the lock for the moment of the write). A run that another holds the
// lock against leaves that run's record alone, so a launcher never reads a refused
// second run's record in place of the update that is running or was cut short.
void writeAttemptRecord(run& r) {
  if (!keepsAttempt(r)) return;
  r.Attempt.Lines = r.Log.Lines;
  (void)shielded([&] {
    // Never into an install that another account could change: a launcher would not
    // read it there either.
    if (auto e = checkInstallFile(r.Layout, r.Layout.LastAttempt)) return e;
    if (holdsLock(r) || platform::queryStatus(r.Layout.Lock).notFound) {
      return writeAttempt(r.Layout.LastAttempt, r.Attempt);
    }
    platform::fileLock moment = platform::lockFile(r.Layout.Lock);
    if (moment.heldElsewhere) return ok();
    const error written = writeAttempt(r.Layout.LastAttempt, r.Attempt);
    if (!moment.err) (void)platform::closeFile(moment.handle);
    return written;
  });
}

// The journal goes once the run has ended in a known state: nothing changed, or
// everything put back, or the update recorded.
void removeOwnJournal(const run& r) {
  if (!journalMayBeOurs(r.Stand)) return;
  const std::string& path = r.Layout.Journal;
  (void)shielded([&] {
    if (auto e = retryWhileBusy(path, [&] { return platform::removePath(path); })) return e;
    // On disk before the run goes on: a journal back after a power cut would undo a
    // recorded update, or put back what was never changed.
    return platform::syncParentDirectory(path);
  });
}

// Nothing of an install that another account could have put there or changed is read,
// run, restored from, removed or appended to: the run ends before it touches anything.
// The line goes to standard error too, since the log itself may be refused.
int refuseUntrusted(run& r, const error& why, int status) {
  logf(r.Log, "[ERROR] install not trusted: %v", {why.message});
  platform::writeStandardError("[ERROR] install not trusted: " + escapeControlCharacters(why.message) + "\n");
  return status;
}

int checkInstallTrust(run& r, int status) {
  if (auto e = shielded([&] { return checkInstallEntries(r.Layout); })) return refuseUntrusted(r, e, status);
  return kContinue;
}

int checkTrustBeforeApplying(run& r) { return checkInstallTrust(r, kBackupFailed); }

int checkArguments(run& r) {
  const options& o = r.Options;
  if (isBlank(o.Stage) || isBlank(o.Manifest) || isBlank(o.Sig)) {
    logf(r.Log, "[ERROR] missing required verification arguments updater=%s", {kBuildIdentity});
    return kArguments;
  }
  if (o.VerifyOnly) return kContinue;
  if (isBlank(o.InstallDir) || isBlank(o.Restart) || isBlank(o.HealthToken)) {
    logf(r.Log, "[ERROR] missing required install/restart arguments updater=%s", {kBuildIdentity});
    return kArguments;
  }
  if (!isValidHealthToken(o.HealthToken)) {
    logf(r.Log, "[ERROR] invalid health token updater=%s", {kBuildIdentity});
    return kArguments;
  }
  // The new launcher is started in the install: a folder that cannot be its working
  // directory (too long on Windows) would fail only after every file was replaced.
  if (auto e = shielded([&] { return platform::checkWorkingDirectory(o.InstallDir); })) {
    logf(r.Log, "[ERROR] install directory cannot be the launcher's working directory: %v updater=%s",
         {e.message, kBuildIdentity});
    return kArguments;
  }
  // The stage is removed at the end: it must not take the install, its records or its
  // rollback copies with it.
  if (shielded([&] { return stageOverlapsInstall(o.Stage, o.InstallDir); }, [](error) { return true; })) {
    logf(r.Log, "[ERROR] stage directory overlaps install directory updater=%s", {kBuildIdentity});
    return kArguments;
  }
  return kContinue;
}

int checkSignatureAndManifest(run& r) {
  auto manifestBytes = shielded([&] { return readRequired(r.Options.Manifest, kManifestSizeLimit); });
  if (!manifestBytes) {
    logf(r.Log, "[ERROR] manifest: %v", {manifestBytes.err.message});
    return kUnreadable;
  }
  auto signatureBytes = shielded([&] { return readRequired(r.Options.Sig, kSignatureSizeLimit); });
  if (!signatureBytes) {
    logf(r.Log, "[ERROR] signature: %v", {signatureBytes.err.message});
    return kUnreadable;
  }
  auto verified = shielded([&] { return verifySignature(manifestBytes.value, signatureBytes.value, trustedKeys()); });
  if (!verified) {
    logf(r.Log, "[ERROR] signature rejected: %v", {verified.err.message});
    return kRejected;
  }
  r.Key = std::move(verified.value);
  auto parsed = shielded([&] { return parseManifest(manifestBytes.value); });
  if (!parsed) {
    logf(r.Log, "[ERROR] manifest parse: %v", {parsed.err.message});
    return kRejected;
  }
  r.Manifest = std::move(parsed.value);
  r.Attempt.Release = r.Manifest.Release;
  r.Attempt.Sequence = r.Manifest.Sequence;
  if (auto e = shielded([&] { return validateManifest(r.Manifest, r.Key); })) {
    logf(r.Log, "[ERROR] manifest contract: %v", {e.message});
    return kRejected;
  }
  return kContinue;
}

// No release below the installed one: checked for every applying run, and for a
// verification that names the install.
int checkSequenceFloor(run& r) {
  if (isBlank(r.Options.InstallDir)) return kContinue;
  const installedSequence installed =
      shielded([&] { return readInstalledSequence(r.Layout, builtInMinimumSequence()); },
               [](error e) {
                 return installedSequence{builtInMinimumSequence(), e};
               });
  if (installed.Unknown) logf(r.Log, "[WARN] installed sequence unknown: %v", {installed.Unknown.message});
  if (auto e = checkSequenceFloor(r.Manifest, installed.Sequence)) {
    logf(r.Log, "[ERROR] manifest contract: %v", {e.message});
    return kRejected;
  }
  return kContinue;
}

int checkStagedFiles(run& r) {
  for (const auto& entry : r.Manifest.Files) {
    if (!entry.Enabled) continue;
    if (!shielded([&] { return matches(stagedPath(r.Options.Stage, entry), entry); }, [](error) { return false; })) {
      logf(r.Log, "[ERROR] staged file invalid: %s", {entry.ID});
      return kStagedInvalid;
    }
  }
  return kContinue;
}

int reportVerified(run& r) {
  const verifiedRelease report{kBuildIdentity, r.Manifest.Release, r.Manifest.Sequence, r.Key.KeyID};
  platform::writeStandardOutput(formatVerificationReport(report) + "\n");
  closeLog(r.Log);
  return kSuccess;
}

// One run at a time per install: the lock is held from here until the process ends, and
// the system drops it however the process ends.
int takeLock(run& r) {
  r.Lock = shielded(
      [&] {
        if (auto e = platform::makeDirectories(r.Layout.Updates, 0755)) return platform::fileLock{{}, false, e};
        // A process that opened the file without any sharing (a scanner) lets go in a moment.
        return retryWhileBusy(r.Layout.Lock,
                              [&] {
                                platform::fileLock lock = platform::lockFile(r.Layout.Lock);
                                return result<platform::fileLock>{lock, lock.err};
                              })
            .value;
      },
      [](error e) {
        return platform::fileLock{{}, false, e};
      });
  // A launcher asking whether an update runs (updateRunning, as startUpdate does until
  // this run holds the lock) or a run writing its record holds the lock for a moment only;
  // another run holds it for as long as it runs.
  const std::int64_t momentEnds = platform::steadyNowNanoseconds() + kMomentaryHoldLimit;
  while (r.Lock.heldElsewhere && !r.Lock.err && platform::steadyNowNanoseconds() < momentEnds) {
    platform::sleepNanoseconds(kMomentaryHoldPause);
    r.Lock = shielded([&] { return platform::lockFile(r.Layout.Lock); },
                      [](error e) {
                        return platform::fileLock{{}, false, e};
                      });
  }
  if (r.Lock.heldElsewhere) {
    logf(r.Log, "[ERROR] another update is running in %s", {r.Options.InstallDir});
    return kUpdateRunning;
  }
  if (r.Lock.err) {
    logf(r.Log, "[ERROR] update lock: %v", {r.Lock.err.message});
    return kLockFailed;
  }
  return kContinue;
}

int waitForProcesses(run& r) {
  for (const auto pid : r.Options.WaitPID.Values) {
    if (auto e = shielded([&] { return waitPID(pid, kProcessWaitLimit); })) {
      logf(r.Log, "[ERROR] %v", {e.message});
      return kWaitFailed;
    }
  }
  return kContinue;
}

// Puts back an update that an earlier run left half done. Its outcome is logged; whether
// it stops the run is the caller's decision.
recoveryOutcome recoverEarlierRun(run& r) {
  const recoveryOutcome outcome = shielded([&] { return recoverInterruptedUpdate(r.Layout); },
                                           [](error e) { return recoveryOutcome{true, false, {}, 0, false, e}; });
  if (outcome.refused) return outcome;  // nothing changed, nothing cleaned: the caller ends the run
  if (outcome.err) {
    logf(r.Log, "[ROLLBACK][ERROR] %v", {outcome.err.message});
  } else if (outcome.recovered) {
    logf(r.Log, "[ROLLBACK] recovered interrupted update release=%s sequence=%d",
         {outcome.Release, std::to_string(outcome.Sequence)});
    r.Attempt.RecoveredInterrupted = true;
  }
  // Files that earlier runs had to move aside go once nothing holds them.
  (void)shielded([&] {
    removeMovedAside(r.Layout);
    return ok();
  });
  return outcome;
}

// An applying run whose update is proven does not stay stuck behind an interrupted update
// that cannot be put back: its own backups, journal and restore cover the install as it
// finds it.
int recoverBeforeApplying(run& r) {
  const recoveryOutcome outcome = recoverEarlierRun(r);
  if (outcome.refused) return refuseUntrusted(r, outcome.err, kBackupFailed);
  if (outcome.err) logf(r.Log, "[WARN] interrupted update could not be put back; this update replaces it");
  return kContinue;
}

// Puts the previous files back and logs a failure of that; the exit status is the
// caller's either way. The journal stays when the restore failed, so that it can be
// tried again.
bool restoreAfterFailure(run& r) {
  if (auto e = shielded([&] { return restore(r.Journal, r.Layout); })) {
    logf(r.Log, "[ROLLBACK][ERROR] %v", {e.message});
    r.Attempt.Restored = false;
    return false;
  }
  removeOwnJournal(r);
  r.Attempt.Restored = true;
  return true;
}

// The backups and the largest temporary copy must fit before anything changes: a disk
// that fills up half way would leave the install mixed.
int checkRoom(run& r) {
  const std::uint64_t needed =
      shielded([&] { return roomNeeded(r.Layout, r.Manifest); }, [](error) { return std::uint64_t{0}; });
  const auto available = shielded([&] { return platform::availableSpace(r.Layout.Updates); });
  if (!available || available.value >= needed) return kContinue;  // a volume that says nothing is not judged
  logf(r.Log, "[ERROR] not enough disk space in %s: %d bytes are missing (%d needed, %d available)",
       {r.Options.InstallDir, std::to_string(needed - available.value), std::to_string(needed),
        std::to_string(available.value)});
  return kBackupFailed;
}

int backUpAndReplace(run& r) {
  if (const int status = checkRoom(r); status != kContinue) return status;
  const std::string folder = rollbackFolderName(platform::toUtc(platform::wallClockNow()));
  if (auto e = shielded([&] { return platform::makeDirectories(r.Layout.rollbackDir(folder), 0755); })) {
    logf(r.Log, "[ERROR] rollback dir: %v", {e.message});
    return kBackupFailed;
  }
  // The new folder, and "launcher_rollback" when it was made too, on disk before the
  // journal that names it.
  (void)shielded([&] {
    (void)platform::syncDirectory(r.Layout.RollbackRoot);
    return platform::syncDirectory(r.Layout.Updates);
  });
  r.UpdatedAt = utcNow();
  r.Journal = beginJournal(r.Manifest, folder);

  moveOn(r, stand::backingUp);
  const entryFailure backup = shielded([&] { return backupTargets(r.Layout, r.Manifest, r.Journal); },
                                       [](error e) {
                                         return entryFailure{e, std::string(), true};
                                       });
  if (backup.err) {
    if (backup.journal) {
      logf(r.Log, "[ERROR] rollback journal: %v", {backup.err.message});
    } else {
      logf(r.Log, "[ERROR] backup %s: %v", {backup.Target, backup.err.message});
    }
    removeOwnJournal(r);
    return kBackupFailed;
  }
  if (auto e = shielded([&] { return markReplacing(r.Layout, r.Journal); })) {
    logf(r.Log, "[ERROR] rollback journal: %v", {e.message});
    removeOwnJournal(r);
    return kBackupFailed;
  }

  moveOn(r, stand::replacing);
  const replaceFailure failure =
      shielded([&] { return replaceTargets(r.Layout, r.Options.Stage, r.Manifest, r.Journal); },
               [](error e) {
                 return replaceFailure{replaceFailure::step::copy, e, std::string()};
               });
  if (failure.Step == replaceFailure::step::none) return kContinue;
  if (failure.Step == replaceFailure::step::journal) {
    logf(r.Log, "[ERROR] rollback journal: %v", {failure.err.message});
    // Before the first target was touched, this is a run that changed nothing.
    if (!anyPlacementBegun(r.Journal)) {
      removeOwnJournal(r);
      return kBackupFailed;
    }
  } else if (failure.Step == replaceFailure::step::copy) {
    logf(r.Log, "[ERROR] replace %s: %v", {failure.Target, failure.err.message});
  } else {
    logf(r.Log, "[ERROR] post-replace verify failed: %s", {failure.Target});
  }
  restoreAfterFailure(r);
  return kReplaceFailed;
}

// A new launcher that ended without confirming is noted, with its exit code.
void noteEarlyExit(run& r, std::optional<std::int64_t> code) {
  if (!code) code = platform::exitCodeIfEnded(r.Launcher);
  if (!code) return;
  r.Attempt.LauncherExitCode = *code;
  logf(r.Log, "[WARN] new launcher exited with code %d before confirming its health", {std::to_string(*code)});
}

// The new launcher does not stand (no confirmation, or no record of it): it is ended with
// whatever it started, the previous files go back, and the previous launcher is started
// without a handshake; whether it starts is not ours to judge.
int rollBackFromNewLauncher(run& r) {
  (void)shielded([&] { return platform::terminateGroupAndWait(r.Launcher, kTerminationLimit); },
                 [](error) { return false; });
  if (!restoreAfterFailure(r)) return kHandshakeRestoreFailed;
  r.RestartsLauncher = true;
  return kHandshakeRolledBack;
}

int restartLauncher(run& r, const std::string& markerPath) {
  const options& o = r.Options;
  (void)shielded([&] { return platform::removePath(markerPath); });
  // In a group of its own, so that a launcher that fails its handshake is ended together
  // with whatever it started, which would otherwise keep the new files in use.
  auto started = shielded([&] {
    return platform::startProcessInGroup(o.Restart, {"--update-health-token", o.HealthToken}, o.InstallDir);
  });
  if (!started) {
    logf(r.Log, "[ERROR] restart new launcher: %v", {started.err.message});
    restoreAfterFailure(r);
    return kRestartFailed;
  }
  if (started.value.groupFailure)
    logf(r.Log, "[WARN] new launcher runs outside a job: %v", {started.value.groupFailure.message});
  r.Launcher = started.value.process;
  // A launcher that has ended cannot confirm any more: the wait ends with it.
  std::optional<std::int64_t> exitCode;
  const auto launcherEnded = [&] {
    if (!exitCode) exitCode = platform::exitCodeIfEnded(r.Launcher);
    return exitCode.has_value();
  };
  if (shielded([&] { return waitHealth(markerPath, kHandshakeLimit, launcherEnded); }, [](error) { return false; })) {
    return kContinue;
  }

  noteEarlyExit(r, exitCode);
  logf(r.Log, "[ERROR] new launcher health handshake timed out; rolling back");
  return rollBackFromNewLauncher(r);
}

int complete(run& r, const std::string& markerPath) {
  const options& o = r.Options;
  // The record is the commit point: it holds the sequence floor, so an update whose
  // record is not written does not stand, or an older release could come back in.
  if (auto e = shielded(
          [&] { return writeState(r.Layout.LastUpdate, stateRecord(r.Journal, o.InstallDir, r.UpdatedAt)); })) {
    logf(r.Log, "[ERROR] state record: %v", {e.message});
    return rollBackFromNewLauncher(r);
  }
  moveOn(r, stand::recorded);
  // Recorded: from now on it may start processes that outlive its group (the next updater).
  platform::allowLeavingGroup(r.Launcher);
  removeOwnJournal(r);
  (void)shielded([&] { return platform::removePath(markerPath); });
  (void)shielded([&] { return removeStage(o.Stage, o.Manifest, o.Sig); });
  logf(r.Log, "[OK] launcher self-update applied release=%s sequence=%d",
       {r.Manifest.Release, std::to_string(r.Manifest.Sequence)});
  closeLog(r.Log);
  return kSuccess;
}

// -recover: put back what an interrupted run left, under the install's lock; with
// -wait-pid, once those processes have ended, and with -restart, start the launcher
// again afterwards (a launcher hands its own recovery over this way and exits).
int recoverOnly(run& r) {
  if (isBlank(r.Options.InstallDir)) {
    logf(r.Log, "[ERROR] missing required install/restart arguments updater=%s", {kBuildIdentity});
    return kArguments;
  }
  if (const int status = checkInstallTrust(r, kRecoveryFailed); status != kContinue) return status;
  for (const auto step : {takeLock, waitForProcesses}) {
    if (const int status = step(r); status != kContinue) return status;
  }
  const recoveryOutcome outcome = recoverEarlierRun(r);
  if (outcome.refused) return refuseUntrusted(r, outcome.err, kRecoveryFailed);
  if (outcome.found && (outcome.recovered || outcome.err)) {
    r.Attempt.Restored = !outcome.err;
  }
  if (outcome.recovered) {
    r.Attempt.Release = outcome.Release;
    r.Attempt.Sequence = outcome.Sequence;
  }
  if (outcome.err) return kRecoveryFailed;
  r.RestartsLauncher = !isBlank(r.Options.Restart);
  return kSuccess;
}

struct phase {
  int (*step)(run&);
  stand where;  // where the run stands while the phase is under way
};

// A verify-only run only places its log in the install; an applying run reads the
// install's records from its next phase on.
int checkTrustUnlessVerifying(run& r) { return r.Options.VerifyOnly ? kContinue : checkTrustBeforeApplying(r); }

int applyUpdate(run& r) {
  for (const phase p :
       {phase{checkArguments, stand::checkingArguments}, phase{checkTrustUnlessVerifying, stand::checkingTrust},
        phase{checkSignatureAndManifest, stand::checkingSignature},
        phase{checkSequenceFloor, stand::checkingSequenceFloor}, phase{checkStagedFiles, stand::checkingStagedFiles}}) {
    moveOn(r, p.where);
    if (const int status = p.step(r); status != kContinue) return status;
  }
  if (r.Options.VerifyOnly) return reportVerified(r);

  for (const phase p :
       {phase{takeLock, stand::takingLock}, phase{waitForProcesses, stand::waitingForProcesses},
        phase{recoverBeforeApplying, stand::recoveringEarlierRun}, phase{backUpAndReplace, stand::preparingBackup}}) {
    moveOn(r, p.where);
    if (const int status = p.step(r); status != kContinue) return status;
  }
  moveOn(r, stand::restarting);
  const std::string markerPath = r.Layout.healthMarker(r.Options.HealthToken);
  if (const int status = restartLauncher(r, markerPath); status != kContinue) return status;
  moveOn(r, stand::confirming);
  return complete(r, markerPath);
}

// Whatever the run was doing when something unforeseen stopped it (only the run
// control's own bookkeeping can throw: each operation is shielded): put back what may
// have changed and end as that phase's failure.
int endUnforeseen(run& r) {
  logf(r.Log, "[ERROR] %v", {errorOfException(std::current_exception()).message});
  // A recovery keeps the journal it works from for another try, whatever it had put back.
  if (r.Options.Recover) return kRecoveryFailed;
  if (r.Stand == stand::recorded) return kSuccess;
  if (!filesMayHaveChanged(r.Stand)) {
    removeOwnJournal(r);
    return unforeseenStatus(r.Stand);
  }
  return restoreAfterFailure(r) ? unforeseenStatus(r.Stand) : kHandshakeRestoreFailed;
}

}  // namespace

int rejectCommandLine(const std::string& program, const std::string& message) {
  platform::writeStandardError(message + "\n" + usageText(program));
  return kArguments;
}

int runUpdater(const std::vector<std::string>& arguments) {
  const std::string program = arguments.empty() ? std::string() : arguments.front();
  parseOutcome parsed = parseCommandLine(arguments);
  if (parsed.Verdict == parseOutcome::verdict::help) {
    platform::writeStandardError(usageText(program));
    return kSuccess;
  }
  if (parsed.Verdict == parseOutcome::verdict::rejected) return rejectCommandLine(program, parsed.Message);

  run r;
  r.Options = std::move(parsed.Options);
  r.Layout = layoutOf(r.Options.InstallDir);
  r.Log = openLog(r.Options.InstallDir);
  // A file that another process holds for a moment is waited for; the log says so.
  setBusyObserver([&r](const std::string& path, int retries) {
    logf(r.Log, "[WARN] %s busy; retried %d times", {path, std::to_string(retries)});
  });
  r.Attempt.Mode = r.Options.Recover ? kAttemptModeRecover : kAttemptModeApply;
  r.Attempt.StartedAt = utcNow();
  writeAttemptRecord(r);

  int status;
  try {
    status = r.Options.Recover ? recoverOnly(r) : applyUpdate(r);
  } catch (...) {
    status = endUnforeseen(r);
  }
  r.Attempt.Status = status;
  r.Attempt.EndedAt = utcNow();
  writeAttemptRecord(r);
  if (r.RestartsLauncher) {
    // The install is the launcher's again: the log closed, the lock let go.
    closeLog(r.Log);
    if (holdsLock(r)) (void)platform::closeFile(r.Lock.handle);
    r.Lock = platform::fileLock{};
    (void)shielded([&] { return platform::startProcess(r.Options.Restart, {}, r.Options.InstallDir); });
  }
  return status;
}

}  // namespace updater
