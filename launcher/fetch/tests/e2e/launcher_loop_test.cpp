// The example launcher's loop against nginx when releases fail: a release whose launcher
// crashes is tried once, held back, tried again only when a person asks, and passed by
// for a fixed higher one; a mixed install (status 10) is made whole by the release that
// goes on over it; and a core that runs from the install is waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_rounds.h"
#include "launcher_contract/last_attempt_record.h"
#include "launcher_contract/journal.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/held_back.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/install_state.h"
#include "launcher_client/last_attempt.h"
#include "launcher_platform/paths.h"
#include "support/child_process.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"
#include "trust/release_pointer.h"

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
namespace platform = updater::platform;
using namespace updater::testing;

std::vector<std::string> feedArguments(const webServer& server, std::vector<std::string> more = {}) {
  more.insert(more.end(), {"--feed", server.baseURL(), "--channel", "stable"});
  return more;
}

std::string updaterLog(const std::string& install) {
  const std::string log = launcher_client::updaterLogPath(install);
  return exists(log) ? readFile(log) : "";
}

// When the last applying run ended, as its record says.
std::string lastEnded(const std::string& install) {
  auto attempt = launcher_client::readLastAttempt(install);
  EXPECT_TRUE(attempt && attempt.value.EndedAt) << attempt.err.message;
  return attempt && attempt.value.EndedAt ? *attempt.value.EndedAt : std::string();
}

// How long the last applying run took, in whole seconds, as its record says; -1 when the
// record does not tell.
std::int64_t lastRunSeconds(const std::string& install) {
  auto attempt = launcher_client::readLastAttempt(install);
  if (!attempt || !attempt.value.EndedAt) return -1;
  auto started = updater::parseUtcTime(attempt.value.StartedAt);
  auto ended = updater::parseUtcTime(*attempt.value.EndedAt);
  if (!started || !ended) return -1;
  return ended.value.unixSeconds - started.value.unixSeconds;
}

TEST(LauncherLoop, ACrashingReleaseIsTriedOnceHeldBackAndPassedForAFixedOne) {
  adoptOrphans();
  scratchDir root;
  webServer server("held_back");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string install = root.at("install dir");
  makeInstall(install, programsRelease(1), 1);
  publisher keys(root.at("publisher"));
  // Release 2's launcher crashes at once (the stand-in launcher, told to end with 134).
  fileSet crashing = programsRelease(2);
  crashing["qel_vyn_launcher.exe"] = readFile(programPath("test_launcher")) + "\nrelease 2\n";
  writeFile(install + "/test_launcher_mode.txt", "exit 134\n");
  keys.publish(server.siteDir(), "stable", 2, crashing);

  // Tried once: the updater rolls back as soon as the new launcher has crashed, and the
  // previous launcher, started again, tells of it and holds the release back.
  launcherRound first = runLauncherRound(install, feedArguments(server));
  EXPECT_EQ(first.UpdaterStatus, launcher_client::exit_status::kHandshakeRolledBack) << first.Start.standardOutput;
  // A run that waited out the handshake lasts its 20 seconds at least, however fast the
  // rest of it went.
  const std::int64_t took = lastRunSeconds(install);
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 20) << "the handshake ran out instead";
  EXPECT_NE(updaterLog(install).find("[WARN] new launcher exited with code 134 before confirming its health"),
            std::string::npos)
      << updaterLog(install);
  const std::string failedAt = lastEnded(install);
  EXPECT_TRUE(said(first.Log, "release 2.0 (sequence 2) held back: failed here at " + failedAt +
                                  " (status 11, its launcher exited with code 134 before confirming its health)"))
      << first.Log;
  EXPECT_EQ(recordedSequence(install), 1);

  // Not tried again at the next start: no download, no run.
  const std::string heldBack =
      "update check refused (held back): release 2.0 (sequence 2) held back: failed here at " + failedAt;
  launcherRound second = runLauncherRound(install, feedArguments(server));
  EXPECT_TRUE(saidStarting(second.Start.standardOutput, heldBack)) << second.Start.standardOutput;
  EXPECT_EQ(second.UpdaterStatus, -1);
  EXPECT_TRUE(said(second.Start.standardOutput, "no update staged")) << second.Start.standardOutput;

  // A person asks for it once more: it is tried, fails again, and is held back anew.
  launcherRound retried = runLauncherRound(install, feedArguments(server, {"--retry-held-back", "2"}));
  EXPECT_TRUE(said(retried.Start.standardOutput, "sequence 2 is tried once more")) << retried.Start.standardOutput;
  EXPECT_EQ(retried.UpdaterStatus, launcher_client::exit_status::kHandshakeRolledBack);
  const std::string failedAgainAt = lastEnded(install);
  EXPECT_NE(failedAgainAt, failedAt);
  auto held = launcher_client::findHeldBackRelease(install, 2);
  ASSERT_TRUE(held && held.value) << held.err.message;
  EXPECT_EQ(held.value->FailedAt, failedAgainAt);

  // The fixed release 3 is taken as soon as it is published.
  keys.publish(server.siteDir(), "stable", 3, programsRelease(3));
  launcherRound fixed = runLauncherRound(install, feedArguments(server));
  EXPECT_TRUE(said(fixed.Start.standardOutput, "channel stable offers release 3.0 (sequence 3)"))
      << fixed.Start.standardOutput;
  EXPECT_EQ(fixed.UpdaterStatus, exit_status::kSuccess) << updaterLog(install);
  EXPECT_EQ(recordedSequence(install), 3);
  for (const auto& [name, content] : programsRelease(3)) EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
}

// Leaves `install` as an applying run of `release` cut short after it replaced the core
// and the injector, with the core's backup gone since (quarantined, say): recovery can
// no longer put it back (status 10) and the install stays mixed.
void leaveUnrecoverableUpdate(const std::string& install, const fileSet& release, int sequence) {
  const updater::installLayout layout = updater::layoutOf(install);
  const std::string folder = "20261216T110000Z";
  updater::updateJournal journal;
  journal.Release = std::to_string(sequence) + ".0";
  journal.Sequence = sequence;
  journal.RollbackDir = folder;
  journal.Phase = updater::kJournalPhaseReplace;
  fs::create_directories(fs::path(layout.rollbackDir(folder)));
  for (const char* name : {launcher_client::kLauncherFile, launcher_client::kCoreFile, launcher_client::kInjectorFile,
                           launcher_client::kUpdaterFile}) {
    const std::string old = readFile(layout.file(name));
    fs::copy_file(fs::path(layout.file(name)), fs::path(layout.rollbackDir(folder) + "/" + name));
    updater::placement item;
    item.Target = name;
    item.Existed = item.BackedUp = true;
    item.BackupSize = static_cast<std::int64_t>(old.size());
    item.BackupSHA256 = sha256Hex(old);
    journal.Items.push_back(item);
  }
  for (const char* name : {launcher_client::kCoreFile, launcher_client::kInjectorFile}) {
    writeFile(layout.file(name), release.at(name));
  }
  ASSERT_FALSE(updater::writeJournal(layout.Journal, journal));
  fs::remove(fs::path(layout.rollbackDir(folder) + "/" + launcher_client::kCoreFile));
}

// An update cut short and a recovery that ends with status 10: the kit calls the install
// mixed, never up to date, and the channel's release goes on over it.
TEST(LauncherLoop, AMixedInstallIsToldSoAndTheChannelsReleaseMakesItWhole) {
  adoptOrphans();
  scratchDir root;
  webServer server("mixed");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string install = root.at("install dir");
  makeInstall(install, programsRelease(1), 1);
  publisher keys(root.at("publisher"));
  keys.publish(server.siteDir(), "stable", 2, programsRelease(2));
  leaveUnrecoverableUpdate(install, programsRelease(2), 2);

  // Whatever the running launcher's own sequence, the install holds release 1 for sure.
  auto state = launcher_client::readInstallState(install, 2);
  ASSERT_TRUE(state) << state.err.message;
  EXPECT_TRUE(state.value.Mixed);
  EXPECT_EQ(state.value.Sequence, 1);
  EXPECT_EQ(state.value.InterruptedSequence, 2);

  launcherRound round = runLauncherRound(install, feedArguments(server));
  const std::string& output = round.Start.standardOutput;
  EXPECT_TRUE(saidStarting(output, "recovery ended with status 10 (")) << output;
  EXPECT_TRUE(said(output, launcher_client::mixedInstallText(state.value))) << output;
  EXPECT_TRUE(said(output, "channel stable offers release 2.0 (sequence 2) to go on over the mixed install")) << output;
  EXPECT_EQ(round.UpdaterStatus, exit_status::kSuccess) << updaterLog(install);
  EXPECT_NE(updaterLog(install).find("[WARN] interrupted update could not be put back; this update replaces it"),
            std::string::npos);
  EXPECT_FALSE(exists(launcher_client::journalPath(install)));
  EXPECT_EQ(recordedSequence(install), 2);
  for (const auto& [name, content] : programsRelease(2)) EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
}

// The same mixed install after the release's own run ended with status 10 (no
// confirmation, and the restore failed): that release is held back, so the install's
// own recorded release, proven here, goes on over it from the channel's folder.
TEST(LauncherLoop, AMixedInstallWhoseReleaseFailedHereGetsItsOwnReleaseBack) {
  adoptOrphans();
  scratchDir root;
  webServer server("mixed_held_back");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string install = root.at("install dir");
  makeInstall(install, programsRelease(1), 1);
  publisher keys(root.at("publisher"));
  keys.publish(server.siteDir(), "stable", 1, programsRelease(1));
  keys.publish(server.siteDir(), "stable", 2, programsRelease(2));
  leaveUnrecoverableUpdate(install, programsRelease(2), 2);
  updater::attemptRecord failed;
  failed.Mode = updater::kAttemptModeApply;
  failed.StartedAt = "2026-12-16T11:00:00Z";
  failed.EndedAt = "2026-12-16T11:00:03.25Z";
  failed.Status = launcher_client::exit_status::kHandshakeRestoreFailed;
  failed.Release = "2.0";
  failed.Sequence = 2;
  failed.Restored = false;
  failed.LauncherExitCode = 134;
  ASSERT_FALSE(updater::writeAttempt(launcher_client::lastAttemptPath(install), failed));

  launcherRound round = runLauncherRound(install, feedArguments(server));
  const std::string& output = round.Start.standardOutput;
  EXPECT_TRUE(said(output, "channel stable offers release 1.0 (sequence 1) to go on over the mixed install")) << output;
  EXPECT_EQ(round.UpdaterStatus, exit_status::kSuccess) << updaterLog(install);
  EXPECT_FALSE(exists(launcher_client::journalPath(install)));
  EXPECT_EQ(recordedSequence(install), 1);
  for (const auto& [name, content] : programsRelease(1)) EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
  auto held = launcher_client::findHeldBackRelease(install, 2);
  ASSERT_TRUE(held && held.value) << "still held back";
  EXPECT_EQ(held.value->FailedAt, "2026-12-16T11:00:03.25Z");

  // Whole again, the install is told of release 2 as held back, not offered it.
  launcherRound after = runLauncherRound(install, feedArguments(server));
  EXPECT_TRUE(saidStarting(after.Start.standardOutput,
                           "update check refused (held back): release 2.0 (sequence 2) held back: failed here at "
                           "2026-12-16T11:00:03.25Z (status 10, its launcher exited with code 134"))
      << after.Start.standardOutput;
}

// A core that runs from the install is named to the updater: nothing is replaced while
// it runs, and the update goes on once it has ended.
TEST(LauncherLoop, ACoreRunningFromTheInstallIsWaitedFor) {
  adoptOrphans();
  scratchDir root;
  webServer server("running_core");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string install = root.at("install dir");
  fileSet first = programsRelease(1);
  // The core is a program that stays up until a stop file appears in its working folder.
  first["qel_vyn_core.exe"] = readFile(programPath("test_launcher"));
  makeInstall(install, first, 1);
  publisher keys(root.at("publisher"));
  keys.publish(server.siteDir(), "stable", 2, programsRelease(2));
  const std::string coreFolder = root.at("core");
  fs::create_directories(fs::path(coreFolder));
  const int core = startDetached(install + "/qel_vyn_core.exe", {}, coreFolder);
  ASSERT_GT(core, 0);
  // It runs from its file once it has noted its start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!exists(coreFolder + "/test_launcher.pid") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(exists(coreFolder + "/test_launcher.pid"));

  bool waited = false;
  const launcherRound round =
      runLauncherRound(install, feedArguments(server), [&](const launcherRound& soFar, int updaterPid) {
        // While the core runs, the updater waits and the install keeps its files.
        waited =
            processIsRunning(updaterPid) && readFile(install + "/qel_vyn_core.exe") == first.at("qel_vyn_core.exe");
        EXPECT_TRUE(saidStarting(soFar.Start.standardOutput, "waiting for ")) << soFar.Start.standardOutput;
        writeFile(coreFolder + "/test_launcher_stop", "");
      });
  const std::string& output = round.Start.standardOutput;
  ASSERT_EQ(round.Start.exitCode, 0) << output;
  EXPECT_NE(output.find("qel_vyn_core.exe (PID " + std::to_string(core) + ") too"), std::string::npos) << output;
  EXPECT_TRUE(waited) << "the updater did not wait for the core";
  EXPECT_EQ(round.UpdaterStatus, exit_status::kSuccess) << updaterLog(install);
  EXPECT_TRUE(endsWithin(core, std::chrono::seconds(30)));
  EXPECT_EQ(recordedSequence(install), 2);
  EXPECT_TRUE(readFile(install + "/qel_vyn_core.exe") == programsRelease(2).at("qel_vyn_core.exe"));
}

}  // namespace
}  // namespace launcher_fetch::testing
