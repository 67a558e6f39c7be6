#include "launcher_client/updater_start.h"

#include "launcher_client/held_back.h"
#include "launcher_client/recovery.h"

#include "common/health_token.h"
#include "common/text.h"
#include "install/install_trust.h"
#include "platform/process.h"

#include "public_error.h"

namespace launcher_client {

namespace platform = updater::platform;

namespace {

bool isBlank(const std::string& value) { return updater::trimSpace(value).empty(); }

// The updater's argument rules, checked before the launcher commits to exiting: after
// that, a refusal would leave nobody to start the launcher again.
error checkRequest(const applyRequest& request) {
  const struct {
    const char* option;
    const std::string& value;
  } required[] = {
      {"-stage", request.Update.Stage},     {"-manifest", request.Update.Manifest},
      {"-sig", request.Update.Sig},         {"-install-dir", request.InstallDir},
      {"-restart", request.Restart},        {"-health-token", request.HealthToken},
  };
  for (const auto& r : required) {
    if (isBlank(r.value)) return fail(std::string("apply request: ") + r.option + " is blank");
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
    if (platform::waitOnProcess(run, kLookEveryMilliseconds) != platform::kWaitTimeout) break;  // it has ended
  }
  platform::closeWaitHandle(run);
}

}  // namespace

std::vector<std::string> verifyArguments(const stagedUpdate& update, const std::string& installDir) {
  std::vector<std::string> arguments = {"-verify-only", "-stage", update.Stage, "-manifest", update.Manifest,
                                        "-sig",         update.Sig};
  if (!installDir.empty()) arguments.insert(arguments.end(), {"-install-dir", installDir});
  return arguments;
}

std::vector<std::string> applyArguments(const applyRequest& request) {
  std::vector<std::string> arguments = {
      "-stage",       request.Update.Stage, "-manifest", request.Update.Manifest, "-sig",          request.Update.Sig,
      "-install-dir", request.InstallDir,   "-restart",  request.Restart,         "-health-token", request.HealthToken,
  };
  for (const std::int32_t pid : request.WaitPIDs) arguments.insert(arguments.end(), {"-wait-pid", std::to_string(pid)});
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
  if (auto e = updater::checkProgramToRun(updaterPath)) return {{}, untrusted(e)};
  // The run replaces the record of the last attempt: a failure it tells of is held back first.
  (void)heldBackReleases(request.InstallDir);
  auto started = platform::startDetached(updaterPath, applyArguments(request), "");
  if (started) waitUntilTheRunHoldsTheLock(started.value, request.InstallDir);
  return publicResult(std::move(started));
}

}  // namespace launcher_client
