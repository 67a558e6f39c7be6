#include "run/run_control.h"

#include "common/health_token.h"
#include "common/text.h"
#include "install/busy_retry.h"
#include "install/journal.h"
#include "install/recovery.h"
#include "install/state_file.h"
#include "install/transaction.h"
#include "log/timestamp.h"
#include "log/updater_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "process/health.h"
#include "process/wait_pid.h"
#include "run/exception_shield.h"
#include "run/options.h"
#include "run/stage_check.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"
#include "trust/sequence_floor.h"
#include "trust/signature.h"

namespace updater {
namespace {

constexpr const char kBuildIdentity[] = "0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1";
constexpr std::int64_t kProcessWaitLimit = 30'000'000'000;
constexpr std::int64_t kHandshakeLimit = 20'000'000'000;
// How long a launcher that missed its handshake, and what it started, may take to end.
constexpr std::int64_t kTerminationLimit = 10'000'000'000;

enum exitStatus : int {
  kSuccess = 0,
  kArguments = 2,
  kUnreadable = 3,
  kRejected = 4,
  kStagedInvalid = 5,
  kWaitFailed = 6,
  kBackupFailed = 7,
  kReplaceFailed = 8,
  kRestartFailed = 9,
  kHandshakeRestoreFailed = 10,
  kHandshakeRolledBack = 11,
};

// What the run holds from phase to phase.
struct run {
  options Options;
  updaterLog Log;
  manifest Manifest;
  trustedKeyMaterial Key;    // the trusted key the manifest's signature verified under
  platform::fileLock Lock;
  updateState Journal;       // the in-memory journal, which becomes the state record
  updateJournal JournalFile; // its form on disk, for a run that is interrupted
  bool JournalWritten = false;
  bool Replacing = false;    // installed files may have changed: a failure restores them
  platform::processHandle Launcher;
  int PhaseStatus = kArguments;  // the status of the phase under way
};

bool isBlank(const std::string& value) { return trimSpace(value).empty(); }

// Each phase returns the exit status that ends the run, or -1 to go on.
constexpr int kContinue = -1;

std::string journalFilePath(const run& r) { return journalPath(r.Options.InstallDir); }

// The journal goes once the run has ended in a known state: nothing changed, or
// everything put back, or the update recorded.
void removeJournal(const run& r) {
  if (!r.JournalWritten) return;
  const std::string path = journalFilePath(r);
  (void)shielded([&] { return retryWhileBusy(path, [&] { return platform::removePath(path); }); });
}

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
      shielded([&] { return readInstalledSequence(r.Options.InstallDir, builtInMinimumSequence()); },
               [](error e) { return installedSequence{builtInMinimumSequence(), e}; });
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
  platform::writeStandardOutput("[OK] launcher signed channel verified | updater=" + std::string(kBuildIdentity) +
                                " | release=" + r.Manifest.Release +
                                " | sequence=" + std::to_string(r.Manifest.Sequence) + " | key=" + r.Key.KeyID +
                                "\n");
  closeLog(r.Log);
  return kSuccess;
}

// One run at a time per install: the lock is held from here until the process ends, and
// the system drops it however the process ends.
int takeLock(run& r) {
  const std::string updates = platform::joinPath({r.Options.InstallDir, "updates"});
  r.Lock = shielded([&] {
    if (auto e = platform::makeDirectories(updates, 0755)) return platform::fileLock{{}, false, e};
    return platform::lockFile(platform::joinPath({updates, "launcher_updater.lock"}));
  }, [](error e) { return platform::fileLock{{}, false, e}; });
  if (r.Lock.heldElsewhere) {
    logf(r.Log, "[ERROR] another update is running in %s", {r.Options.InstallDir});
    return kBackupFailed;
  }
  if (r.Lock.err) {
    logf(r.Log, "[ERROR] update lock: %v", {r.Lock.err.message});
    return kBackupFailed;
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

// An update that an earlier run left half done is put back before anything else.
int recoverEarlierRun(run& r) {
  const recoveryOutcome outcome = shielded([&] { return recoverInterruptedUpdate(r.Options.InstallDir); },
                                           [](error e) { return recoveryOutcome{false, {}, 0, e}; });
  if (outcome.err) {
    logf(r.Log, "[ROLLBACK][ERROR] %v", {outcome.err.message});
    return kHandshakeRestoreFailed;
  }
  if (outcome.recovered) {
    logf(r.Log, "[ROLLBACK] recovered interrupted update release=%s sequence=%d",
         {outcome.Release, std::to_string(outcome.Sequence)});
  }
  return kContinue;
}

// Puts the previous files back and logs a failure of that; the exit status is the
// caller's either way. The journal stays when the restore failed, so that it can be
// tried again.
bool restoreAfterFailure(run& r) {
  if (auto e = shielded([&] { return restore(r.Journal, r.Options.InstallDir); })) {
    logf(r.Log, "[ROLLBACK][ERROR] %v", {e.message});
    return false;
  }
  removeJournal(r);
  return true;
}

int backUpAndReplace(run& r) {
  const std::string& installDir = r.Options.InstallDir;
  const std::string rollbackDir = rollbackDirectoryPath(installDir, platform::toUtc(platform::wallClockNow()));
  if (auto e = shielded([&] { return platform::makeDirectories(rollbackDir, 0755); })) {
    logf(r.Log, "[ERROR] rollback dir: %v", {e.message});
    return kBackupFailed;
  }
  r.Journal = beginJournal(r.Manifest, rollbackDir, formatUpdatedAt(platform::toUtc(platform::wallClockNow())));

  r.JournalWritten = true;  // from here on the journal file may exist
  const entryFailure backup = shielded(
      [&] { return backupTargets(installDir, r.Manifest, r.Journal, r.JournalFile, journalFilePath(r)); },
      [](error e) { return entryFailure{e, std::string(), true}; });
  if (backup.err) {
    if (backup.journal) {
      logf(r.Log, "[ERROR] rollback journal: %v", {backup.err.message});
    } else {
      logf(r.Log, "[ERROR] backup %s: %v", {backup.Target, backup.err.message});
    }
    removeJournal(r);
    return kBackupFailed;
  }
  if (auto e = shielded([&] { return markReplacing(r.JournalFile, journalFilePath(r)); })) {
    logf(r.Log, "[ERROR] rollback journal: %v", {e.message});
    removeJournal(r);
    return kBackupFailed;
  }

  r.Replacing = true;
  const replaceFailure failure = shielded(
      [&] { return replaceTargets(installDir, r.Options.Stage, r.Manifest, rollbackDir); },
      [](error e) { return replaceFailure{replaceFailure::step::copy, e, std::string()}; });
  if (failure.Step == replaceFailure::step::none) return kContinue;
  if (failure.Step == replaceFailure::step::copy) {
    logf(r.Log, "[ERROR] replace %s: %v", {failure.Target, failure.err.message});
  } else {
    logf(r.Log, "[ERROR] post-replace verify failed: %s", {failure.Target});
  }
  restoreAfterFailure(r);
  return kReplaceFailed;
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
  if (started.value.groupFailure) logf(r.Log, "[WARN] new launcher runs outside a job: %v", {started.value.groupFailure.message});
  r.Launcher = started.value.process;
  if (shielded([&] { return waitHealth(markerPath, kHandshakeLimit); }, [](error) { return false; })) return kContinue;

  logf(r.Log, "[ERROR] new launcher health handshake timed out; rolling back");
  (void)shielded([&] { return platform::terminateGroupAndWait(r.Launcher, kTerminationLimit); }, [](error) { return false; });
  if (auto e = shielded([&] { return restore(r.Journal, o.InstallDir); })) {
    logf(r.Log, "[ROLLBACK][ERROR] %v", {e.message});
    return kHandshakeRestoreFailed;
  }
  removeJournal(r);
  // The previous launcher again, without a handshake; whether it starts is not ours to judge.
  (void)shielded([&] { return platform::startProcess(o.Restart, {}, o.InstallDir); });
  return kHandshakeRolledBack;
}

int complete(run& r, const std::string& markerPath) {
  const options& o = r.Options;
  (void)shielded([&] { return writeState(platform::joinPath({o.InstallDir, "updates", "launcher_last_update.json"}), r.Journal); });
  removeJournal(r);
  (void)shielded([&] { return platform::removePath(markerPath); });
  (void)shielded([&] { return platform::removeTree(o.Stage); });
  logf(r.Log, "[OK] launcher self-update applied release=%s sequence=%d",
       {r.Manifest.Release, std::to_string(r.Manifest.Sequence)});
  closeLog(r.Log);
  return kSuccess;
}

// -recover: only put back what an interrupted run left, under the install's lock.
int recoverOnly(run& r) {
  if (isBlank(r.Options.InstallDir)) {
    logf(r.Log, "[ERROR] missing required install/restart arguments updater=%s", {kBuildIdentity});
    return kArguments;
  }
  if (const int status = takeLock(r); status != kContinue) return status;
  if (const int status = recoverEarlierRun(r); status != kContinue) return status;
  closeLog(r.Log);
  return kSuccess;
}

struct phase {
  int (*step)(run&);
  int status;  // how the phase ends when something unforeseen stops it
};

int applyUpdate(run& r) {
  for (const phase p : {phase{checkArguments, kArguments}, phase{checkSignatureAndManifest, kRejected},
                        phase{checkSequenceFloor, kRejected}, phase{checkStagedFiles, kStagedInvalid}}) {
    r.PhaseStatus = p.status;
    if (const int status = p.step(r); status != kContinue) return status;
  }
  if (r.Options.VerifyOnly) return reportVerified(r);

  for (const phase p : {phase{takeLock, kBackupFailed}, phase{waitForProcesses, kWaitFailed},
                        phase{recoverEarlierRun, kHandshakeRestoreFailed}, phase{backUpAndReplace, kReplaceFailed}}) {
    r.PhaseStatus = p.status;
    if (const int status = p.step(r); status != kContinue) return status;
  }
  r.PhaseStatus = kRestartFailed;
  const std::string markerPath = healthMarkerPath(r.Options.InstallDir, r.Options.HealthToken);
  if (const int status = restartLauncher(r, markerPath); status != kContinue) return status;
  r.PhaseStatus = kSuccess;
  return complete(r, markerPath);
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
  r.Log = openLog(r.Options.InstallDir);
  // A file that another process holds for a moment is waited for; the log says so.
  setBusyObserver([&r](const std::string& path, int retries) {
    logf(r.Log, "[WARN] %s busy; retried %d times", {path, std::to_string(retries)});
  });
  try {
    return r.Options.Recover ? recoverOnly(r) : applyUpdate(r);
  } catch (...) {
    // Only the run control's own bookkeeping can get here (each operation is shielded):
    // put back what may have changed and end as the transaction's failure.
    logf(r.Log, "[ERROR] %v", {errorOfException(std::current_exception()).message});
    if (r.PhaseStatus == kSuccess) return kSuccess;  // the update was recorded already
    if (!r.Replacing) {
      removeJournal(r);
      return r.PhaseStatus == kReplaceFailed ? kBackupFailed : r.PhaseStatus;
    }
    return restoreAfterFailure(r) ? r.PhaseStatus : kHandshakeRestoreFailed;
  }
}

}  // namespace updater
