#include "launcher_client/updater_start.h"

#include "launcher_client/held_back.h"
#include "launcher_client/recovery.h"

#include "launcher_contract/health_token.h"
#include "launcher_contract/option_words.h"
#include "launcher_platform/text.h"
#include "launcher_platform/process.h"
#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {

namespace platform = updater::platform;
namespace option_word = updater::option_word;
using updater::option_word::dashed;

namespace {

bool isBlank(const std::string& value) { return updater::trimSpace(value).empty(); }

// The updater's argument rules, checked before the launcher commits to exiting: after
// that, a refusal would leave nobody to start the launcher again.
error checkRequest(const applyRequest& request) {
  const struct {
    std::string_view option;
    const std::string& value;
  } required[] = {
      {option_word::kStage, request.Update.Stage}, {option_word::kManifest, request.Update.Manifest},
      {option_word::kSig, request.Update.Sig},     {option_word::kInstallDir, request.InstallDir},
      {option_word::kRestart, request.Restart},    {option_word::kHealthToken, request.HealthToken},
  };
  for (const auto& r : required) {
    if (isBlank(r.value)) return fail("apply request: " + dashed(r.option) + " is blank");
  }
  if (!updater::isValidHealthToken(request.HealthToken)) {
    return fail("apply request: the health token cannot name the marker file");
  }
  for (const std::int32_t pid : request.WaitPIDs) {
    if (pid <= 0) return fail("apply request: invalid process identifier " + std::to_string(pid));
  }
  return ok();
}

// The run takes the install's lock only after its checks of the stage, which hash every
// staged file. Until then another start of the launcher would see no update running and
// could start a second one beside it; so the start is not over before the run holds the
// lock, or has ended, or this long has passed.
constexpr std::int64_t kLockTakenWithinMilliseconds = 60'000;
constexpr std::uint32_t kLookEveryMilliseconds = 20;

void waitUntilTheRunHoldsTheLock(std::int32_t pid, const std::string& installDir) {
  platform::waitHandle run;
  if (!platform::openProcessForWait(pid, run)) return;
  for (std::int64_t waited = 0; waited < kLockTakenWithinMilliseconds; waited += kLookEveryMilliseconds) {
    if (updateRunning(installDir)) break;
    if (platform::waitOnProcess(run, kLookEveryMilliseconds).Outcome != platform::waitOutcome::timedOut)
      break;  // it has ended
  }
  platform::closeWaitHandle(run);
}

}  // namespace

std::vector<std::string> verifyArguments(const stagedUpdate& update, const std::string& installDir) {
  std::vector<std::string> arguments = {dashed(option_word::kVerifyOnly),
                                        dashed(option_word::kStage),
                                        update.Stage,
                                        dashed(option_word::kManifest),
                                        update.Manifest,
                                        dashed(option_word::kSig),
                                        update.Sig};
  if (!installDir.empty()) arguments.insert(arguments.end(), {dashed(option_word::kInstallDir), installDir});
  return arguments;
}

std::vector<std::string> applyArguments(const applyRequest& request) {
  std::vector<std::string> arguments = {
      dashed(option_word::kStage),   request.Update.Stage, dashed(option_word::kManifest),    request.Update.Manifest,
      dashed(option_word::kSig),     request.Update.Sig,   dashed(option_word::kInstallDir),  request.InstallDir,
      dashed(option_word::kRestart), request.Restart,      dashed(option_word::kHealthToken), request.HealthToken,
  };
  for (const std::int32_t pid : request.WaitPIDs) {
    arguments.insert(arguments.end(), {dashed(option_word::kWaitPid), std::to_string(pid)});
  }
  return arguments;
}

result<verification> verifyStagedUpdate(const std::string& updaterPath, const stagedUpdate& update,
                                        const std::string& installDir, std::int64_t timeoutNanoseconds) {
  if (auto e = updater::checkProgramToRun(updaterPath)) return {{}, untrusted(e)};
  auto finished = platform::runToEnd(updaterPath, verifyArguments(update, installDir), "", timeoutNanoseconds);
  if (!finished) return {{}, publicError(finished.err)};
  verification outcome;
  outcome.Status = finished.value.exitStatus;
  if (outcome.Status != 0) return {std::move(outcome), ok()};

  std::string line = finished.value.standardOutput;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto report = parseVerificationReport(line);
  if (!report) return {{}, fail("the updater passed the staged update but printed no verification report")};
  outcome.ReportLine = std::move(line);
  outcome.Release = std::move(*report);
  return {std::move(outcome), ok()};
}

result<std::int32_t> startUpdate(const std::string& updaterPath, const applyRequest& request) {
  if (auto e = checkRequest(request)) return {{}, e};
  // The run would refuse such an install itself (status 7), after the launcher has gone.
  if (auto e = updater::checkInstallEntries(updater::layoutOf(request.InstallDir))) return {{}, untrusted(e)};
  if (auto e = updater::checkProgramToRun(updaterPath)) return {{}, untrusted(e)};
  // The run replaces the record of the last attempt: a failure it tells of is held back first.
  (void)heldBackReleases(request.InstallDir);
  auto started = platform::startDetached(updaterPath, applyArguments(request), "");
  if (started) waitUntilTheRunHoldsTheLock(started.value, request.InstallDir);
  return publicResult(std::move(started));
}

}  // namespace launcher_client
