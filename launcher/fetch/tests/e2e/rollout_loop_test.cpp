// The roll-out's loop run for real: installs of the example launcher and the updater take
// a staged release only in its share, forward the kit's reports of their attempts to a
// file that stands for the team's endpoint, and the key holder's advance widens the
// roll-out over good reports and halts it over bad ones; revert takes every install,
// whether it took the bad release or not, to the earlier files under a new sequence, and
// none of them goes back below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/launcher_rounds.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/install_id.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_attempt.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/paths.h"
#include "support/child_process.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"
#include "trust/rollout.h"
#include "update_signer/commands.h"
#include "update_signer/rollout_commands.h"

namespace launcher_fetch::testing {
namespace {

namespace platform = updater::platform;
using namespace updater::testing;

// The programs' patches take long to make and prove nothing here: whole files only.
const std::vector<std::string> kWholeFiles = {"--patches-from", "0"};

std::vector<std::string> feedArguments(const webServer& server, std::vector<std::string> more = {}) {
  more.insert(more.end(), {"--feed", server.baseURL(), "--channel", "stable"});
  return more;
}

void expectFilesOf(const std::string& install, int sequence) {
  for (const auto& [name, content] : programsRelease(sequence)) {
    EXPECT_TRUE(readFile(install + "/" + name) == content) << install << ": " << name << " is not release " << sequence;
  }
}

std::string updaterLog(const std::string& install) {
  const std::string log = launcher_client::updaterLogPath(install);
  return exists(log) ? readFile(log) : "";
}

// advance as the key holder's cron line runs it: its status and what it printed.
struct advanceRun {
  int status = -1;
  std::string out;
};
advanceRun advance(const std::string& key, const std::string& site, const std::string& outcomes,
                   const std::vector<std::string>& more) {
  std::vector<std::string> words = {"advance", "--outcomes", outcomes, "--max-failures", "10"};
  words.insert(words.end(), more.begin(), more.end());
  words.insert(words.end(), {key, site, "stable"});
  advanceRun ran;
  std::string err;
  ran.status = updater::signer::runSigner(words, ran.out, err);
  ran.out += err;
  return ran;
}

std::int32_t shareNow(const std::string& site) {
  return updater::shareInForce(readPointer(site + "/stable").Rollout, platform::wallClockNow());
}

TEST(RolloutLoop, ARevertTakesEveryInstallToTheEarlierFilesUnderANewSequenceThatHolds) {
  adoptOrphans();
  scratchDir root;
  webServer server("rollout_revert");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  publisher keys(root.at("publisher"));
  keys.publish(site, "stable", 1, programsRelease(1), kWholeFiles);
  keys.publish(site, "stable", 2, programsRelease(2), kWholeFiles);
  sign({"rollout", "--stages", "0h:10", keys.keyFile(), site, "stable"});
  const std::string salt = readPointer(site + "/stable").Rollout.Salt;
  const std::string took = root.at("took");
  const std::string waited = root.at("waited");
  makeInstall(took, programsRelease(1), 1);
  makeInstall(waited, programsRelease(1), 1);
  ASSERT_FALSE(launcher_client::setInstallId(took, idInBuckets(salt, 0, 1000)));
  ASSERT_FALSE(launcher_client::setInstallId(waited, idInBuckets(salt, 1000, 10000)));

  const launcherRound first = runLauncherRound(took, feedArguments(server));
  EXPECT_TRUE(said(first.Start.standardOutput,
                   "channel stable offers release 2.0 (sequence 2), rolled out to 10 % of the installs"))
      << first.Start.standardOutput;
  EXPECT_EQ(first.UpdaterStatus, exit_status::kSuccess) << updaterLog(took);
  EXPECT_EQ(recordedSequence(took), 2);
  const launcherRound outside = runLauncherRound(waited, feedArguments(server));
  EXPECT_TRUE(saidStarting(outside.Start.standardOutput,
                           "channel stable: not yet: release 2.0 (sequence 2) is rolled out to 10 % of the installs"))
      << outside.Start.standardOutput;
  EXPECT_EQ(outside.UpdaterStatus, -1);
  EXPECT_TRUE(said(outside.Start.standardOutput, "no update staged")) << outside.Start.standardOutput;
  const std::string badPointer = readFile(site + "/stable/latest.json");
  const std::string badSignature = readFile(site + "/stable/latest.sig");

  // Release 2 is bad: its files go, for every install, under a sequence above it.
  sign({"revert", "--to", "1", "--patches-from", "0", keys.keyFile(), site, "stable"});
  ASSERT_EQ(readPointer(site + "/stable").Sequence, 3);
  for (const std::string& install : {took, waited}) {
    SCOPED_TRACE(install);
    const launcherRound back = runLauncherRound(install, feedArguments(server));
    EXPECT_TRUE(said(back.Start.standardOutput, "channel stable offers release 1.0 (sequence 3)"))
        << back.Start.standardOutput;
    EXPECT_EQ(back.UpdaterStatus, exit_status::kSuccess) << updaterLog(install);
    EXPECT_EQ(recordedSequence(install), 3);
    expectFilesOf(install, 1);
  }

  // The floor holds: the bad release's pointer served again is a replay, and its files,
  // staged all the same, are below the installed sequence for the updater.
  writeFile(site + "/stable/latest.json", badPointer);
  writeFile(site + "/stable/latest.sig", badSignature);
  for (const std::string& install : {took, waited}) {
    SCOPED_TRACE(install);
    const launcherRound replayed = runLauncherRound(install, feedArguments(server));
    EXPECT_TRUE(saidStarting(replayed.Start.standardOutput, "update check refused (replayed pointer): "))
        << replayed.Start.standardOutput;
    offeredUpdate bad;
    bad.Channel = "stable";
    bad.Release = "2.0";
    bad.Sequence = 2;
    bad.ManifestURL = server.baseURL() + "/stable/2/manifest.json";
    bad.ManifestSHA256 = updater::parsePointer(badPointer).value.ManifestSHA256;
    auto staged = downloadRelease(install, bad, launcher_client::stageDirectory(install));
    ASSERT_TRUE(staged) << staged.err.message;
    const launcherRound refused = runLauncherRound(install, {});
    EXPECT_TRUE(saidStarting(refused.Start.standardOutput, "staged update refused with status 4 ("))
        << refused.Start.standardOutput;
    EXPECT_NE(updaterLog(install).find("sequence 2 is below the installed sequence 3"), std::string::npos)
        << updaterLog(install);
    EXPECT_EQ(recordedSequence(install), 3);
    expectFilesOf(install, 1);
  }
}

TEST(RolloutLoop, TheInstallsReportsWidenTheRolloutAndHaltABadRelease) {
  adoptOrphans();
  scratchDir root;
  webServer server("rollout_outcomes");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  const std::string outcomes = root.at("outcomes.jsonl");
  publisher keys(root.at("publisher"));
  keys.publish(site, "stable", 1, programsRelease(1), kWholeFiles);
  keys.publish(site, "stable", 2, programsRelease(2), kWholeFiles);
  sign({"rollout", "--stages", "0h:10,30d:100", keys.keyFile(), site, "stable"});
  std::vector<std::string> installs;
  const std::vector<std::string> ids = idsInBuckets(readPointer(site + "/stable").Rollout.Salt, 0, 1000, 3);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    installs.push_back(root.at("install-" + std::to_string(i)));
    makeInstall(installs.back(), programsRelease(1), 1);
    ASSERT_FALSE(launcher_client::setInstallId(installs.back(), ids[i]));
  }

  // Each install in the share takes release 2, and reports the attempt at its next start.
  for (const std::string& install : installs) {
    SCOPED_TRACE(install);
    EXPECT_EQ(runLauncherRound(install, feedArguments(server, {"--outcomes", outcomes})).UpdaterStatus,
              exit_status::kSuccess)
        << updaterLog(install);
    const launcherRound next = runLauncherRound(install, feedArguments(server));
    EXPECT_TRUE(said(next.Start.standardOutput, "the update to sequence 2 took")) << next.Start.standardOutput;
    EXPECT_TRUE(said(next.Start.standardOutput, "reported the attempt at sequence 2 of channel stable"))
        << next.Start.standardOutput;
  }
  const std::string reports = readFile(outcomes);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 3) << reports;
  EXPECT_NE(reports.find("\"status\": 0, \"release\": \"2.0\", \"sequence\": 2"), std::string::npos) << reports;
  EXPECT_NE(reports.find("\"channel\": \"stable\", \"rollout_percent\": 10"), std::string::npos) << reports;
  for (const std::string& id : ids) EXPECT_EQ(reports.find(id), std::string::npos) << "an install id was reported";

  // Three good attempts: too few by default; enough when the key holder says so.
  const std::string pointerBefore = readFile(site + "/stable/latest.json");
  const advanceRun few = advance(keys.keyFile(), site, outcomes, {});
  EXPECT_EQ(few.status, updater::signer::kExitAdvanceTooFew) << few.out;
  EXPECT_EQ(readFile(site + "/stable/latest.json"), pointerBefore);
  const advanceRun widened = advance(keys.keyFile(), site, outcomes, {"--min-attempts", "3"});
  EXPECT_EQ(widened.status, updater::signer::kExitOk) << widened.out;
  EXPECT_NE(widened.out.find(": 3 attempts at sequence 2 ended, 0 of them failed"), std::string::npos) << widened.out;
  EXPECT_EQ(shareNow(site), 100);

  // Release 3's launcher crashes at once: two installs try it, each reports its failure
  // from the previous launcher that the updater started again, and advance halts it.
  fileSet crashing = programsRelease(3);
  crashing["qel_vyn_launcher.exe"] = readFile(programPath("test_launcher")) + "\nrelease 3\n";
  keys.publish(site, "stable", 3, crashing, kWholeFiles);
  sign({"rollout", "--stages", "0h:10,30d:100", keys.keyFile(), site, "stable"});
  const std::vector<std::string> again = idsInBuckets(readPointer(site + "/stable").Rollout.Salt, 0, 1000, 3);
  for (std::size_t i = 0; i < installs.size(); ++i) {
    ASSERT_FALSE(launcher_client::setInstallId(installs[i], again[i]));
    writeFile(installs[i] + "/test_launcher_mode.txt", "exit 134\n");
  }
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(installs[i]);
    const launcherRound failed = runLauncherRound(installs[i], feedArguments(server));
    EXPECT_EQ(failed.UpdaterStatus, launcher_client::exit_status::kHandshakeRolledBack) << updaterLog(installs[i]);
    EXPECT_TRUE(said(failed.Log, "reported the attempt at sequence 3 of channel stable")) << failed.Log;
    EXPECT_EQ(recordedSequence(installs[i]), 2);
  }
  const advanceRun halted = advance(keys.keyFile(), site, outcomes, {"--min-attempts", "2"});
  EXPECT_EQ(halted.status, updater::signer::kExitAdvanceHalted) << halted.out;
  EXPECT_NE(halted.out.find(": 2 attempts at sequence 3 ended, 2 of them failed (100 %; status 10: 0, status 11: 2"),
            std::string::npos)
      << halted.out;
  EXPECT_TRUE(readPointer(site + "/stable").Rollout.Halted);

  // The third install, in the share, is told so and takes nothing.
  const launcherRound stopped = runLauncherRound(installs[2], feedArguments(server));
  EXPECT_TRUE(saidStarting(stopped.Start.standardOutput,
                           "channel stable: halted: the roll-out of release 3.0 (sequence 3) is halted"))
      << stopped.Start.standardOutput;
  EXPECT_EQ(stopped.UpdaterStatus, -1);

  // Reverted to release 2's files: every install ends there, under sequence 4.
  sign({"revert", "--to", "2", "--patches-from", "0", keys.keyFile(), site, "stable"});
  for (const std::string& install : installs) {
    SCOPED_TRACE(install);
    EXPECT_EQ(runLauncherRound(install, feedArguments(server)).UpdaterStatus, exit_status::kSuccess)
        << updaterLog(install);
    EXPECT_EQ(recordedSequence(install), 4);
    expectFilesOf(install, 2);
  }
}

}  // namespace
}  // namespace launcher_fetch::testing
