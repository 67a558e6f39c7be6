#include "run/run_control.h"

#include "common/text.h"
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
#include "run/options.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"
#include "trust/signature.h"

namespace updater {
namespace {

constexpr const char kBuildIdentity[] = "0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1";
constexpr std::int64_t kProcessWaitLimit = 30'000'000'000;
constexpr std::int64_t kHandshakeLimit = 20'000'000'000;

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
  updateState Journal;
  platform::processHandle Launcher;
};

bool isBlank(const std::string& value) { return trimSpace(value).empty(); }

// The token names the health marker file, so it must stay a single plain file name.
bool isSafeToken(const std::string& token) {
  if (token == "." || token == "..") return false;
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Each phase returns the exit status that ends the run, or -1 to go on.
constexpr int kContinue = -1;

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
  if (!isSafeToken(o.HealthToken)) {
    logf(r.Log, "[ERROR] invalid health token updater=%s", {kBuildIdentity});
    return kArguments;
  }
  return kContinue;
}

int checkSignatureAndManifest(run& r) {
  auto manifestBytes = readRequired(r.Options.Manifest, kManifestSizeLimit);
  if (!manifestBytes) {
    logf(r.Log, "[ERROR] manifest: %v", {manifestBytes.err.message});
    return kUnreadable;
  }
  auto signatureBytes = readRequired(r.Options.Sig, kSignatureSizeLimit);
  if (!signatureBytes) {
    logf(r.Log, "[ERROR] signature: %v", {signatureBytes.err.message});
    return kUnreadable;
  }
  if (auto e = verifySignature(manifestBytes.value, signatureBytes.value)) {
    logf(r.Log, "[ERROR] signature rejected: %v", {e.message});
    return kRejected;
  }
  auto parsed = parseManifest(manifestBytes.value);
  if (!parsed) {
    logf(r.Log, "[ERROR] manifest parse: %v", {parsed.err.message});
    return kRejected;
  }
  r.Manifest = std::move(parsed.value);
  if (auto e = validateManifest(r.Manifest)) {
    logf(r.Log, "[ERROR] manifest contract: %v", {e.message});
    return kRejected;
  }
  return kContinue;
}

int checkStagedFiles(run& r) {
  for (const auto& entry : r.Manifest.Files) {
    if (!entry.Enabled) continue;
    if (!matches(stagedPath(r.Options.Stage, entry), entry)) {
      logf(r.Log, "[ERROR] staged file invalid: %s", {entry.ID});
      return kStagedInvalid;
    }
  }
  return kContinue;
}

int reportVerified(run& r) {
  platform::writeStandardOutput("[OK] launcher signed channel verified | updater=" + std::string(kBuildIdentity) +
                                " | release=" + r.Manifest.Release +
                                " | sequence=" + std::to_string(r.Manifest.Sequence) + " | key=" + builtInKey().KeyID +
                                "\n");
  closeLog(r.Log);
  return kSuccess;
}

int waitForProcesses(run& r) {
  for (const auto pid : r.Options.WaitPID.Values) {
    if (auto e = waitPID(pid, kProcessWaitLimit)) {
      logf(r.Log, "[ERROR] %v", {e.message});
      return kWaitFailed;
    }
  }
  return kContinue;
}

// Logs a failed restore; the exit status is the caller's either way.
void restoreAfterFailure(run& r) {
  if (auto e = restore(r.Journal, r.Options.InstallDir)) logf(r.Log, "[ROLLBACK][ERROR] %v", {e.message});
}

int backUpAndReplace(run& r) {
  const std::string& installDir = r.Options.InstallDir;
  const std::string rollbackDir = rollbackDirectoryPath(installDir, platform::toUtc(platform::wallClockNow()));
  if (auto e = platform::makeDirectories(rollbackDir, 0755)) {
    logf(r.Log, "[ERROR] rollback dir: %v", {e.message});
    return kBackupFailed;
  }
  r.Journal = beginJournal(r.Manifest, rollbackDir, formatUpdatedAt(platform::toUtc(platform::wallClockNow())));

  if (auto failure = backupTargets(installDir, r.Manifest, r.Journal); failure.err) {
    logf(r.Log, "[ERROR] backup %s: %v", {failure.Target, failure.err.message});
    return kBackupFailed;
  }
  const replaceFailure failure = replaceTargets(installDir, r.Options.Stage, r.Manifest);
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
  (void)platform::removePath(markerPath);
  auto started = platform::startProcess(o.Restart, {"--update-health-token", o.HealthToken}, o.InstallDir);
  if (!started) {
    logf(r.Log, "[ERROR] restart new launcher: %v", {started.err.message});
    restoreAfterFailure(r);
    return kRestartFailed;
  }
  r.Launcher = started.value;
  if (waitHealth(markerPath, kHandshakeLimit)) return kContinue;

  logf(r.Log, "[ERROR] new launcher health handshake timed out; rolling back");
  platform::terminateProcess(r.Launcher);
  platform::waitForExit(r.Launcher);
  if (auto e = restore(r.Journal, o.InstallDir)) {
    logf(r.Log, "[ROLLBACK][ERROR] %v", {e.message});
    return kHandshakeRestoreFailed;
  }
  // The previous launcher again, without a handshake; whether it starts is not ours to judge.
  (void)platform::startProcess(o.Restart, {}, o.InstallDir);
  return kHandshakeRolledBack;
}

int complete(run& r, const std::string& markerPath) {
  const options& o = r.Options;
  (void)writeState(platform::joinPath({o.InstallDir, "updates", "launcher_last_update.json"}), r.Journal);
  (void)platform::removePath(markerPath);
  (void)platform::removeTree(o.Stage);
  logf(r.Log, "[OK] launcher self-update applied release=%s sequence=%d",
       {r.Manifest.Release, std::to_string(r.Manifest.Sequence)});
  closeLog(r.Log);
  return kSuccess;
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

  for (auto phase : {checkArguments, checkSignatureAndManifest, checkStagedFiles}) {
    if (const int status = phase(r); status != kContinue) return status;
  }
  if (r.Options.VerifyOnly) return reportVerified(r);

  for (auto phase : {waitForProcesses, backUpAndReplace}) {
    if (const int status = phase(r); status != kContinue) return status;
  }
  const std::string markerPath = healthMarkerPath(r.Options.InstallDir, r.Options.HealthToken);
  if (const int status = restartLauncher(r, markerPath); status != kContinue) return status;
  return complete(r, markerPath);
}

}  // namespace updater
