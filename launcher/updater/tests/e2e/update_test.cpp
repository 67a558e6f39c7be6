// Whole updates with the real updater and the test launcher, and every way they can end.
#include <fstream>

#include "e2e/e2e_support.h"
#include "install/attempt_record.h"

namespace updater::testing {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

int launcherPid(const installFixture& f) {
  for (int i = 0; i < 50 && !exists(f.install + "/test_launcher.pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::atoi(readFile(f.install + "/test_launcher.pid").c_str());
}

TEST(Update, AppliesConfirmsRecordsAndCleansUp) {
  installFixture f;
  f.stageRelease("confirm");
  const auto outcome = f.run(f.applyArguments());
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[OK] launcher self-update applied release=1.2.3 sequence=7"});
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_FALSE(exists(f.release.stageDir));
  EXPECT_FALSE(exists(f.install + "/updates/launcher_health/tok123.ok"));

  // The new launcher was started with its token and is still running.
  EXPECT_EQ(lines(readFile(f.install + "/test_launcher_runs.txt")),
            std::vector<std::string>{"--update-health-token tok123"});
  const int pid = launcherPid(f);
  EXPECT_TRUE(processIsRunning(pid));

  // The rollback directory keeps the previous files.
  const auto rollback = f.rollbackDirs();
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_EQ(readFile(rollback[0] + "/qel_vyn_core.exe"), "old qel_vyn_core.exe");
  EXPECT_EQ(readFile(rollback[0] + "/qel_vyn_launcher.exe"), readFile(programPath("test_launcher")));

  const std::string state = readFile(f.install + "/updates/launcher_last_update.json");
  const std::regex layout(
      "\\{\n"
      "  \"updated_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d*[1-9])?Z\",\n"
      "  \"release\": \"1\\.2\\.3\",\n"
      "  \"sequence\": 7,\n"
      "  \"rollback_dir\": \"[^\"]*launcher_rollback[^\"]*\\d{8}T\\d{6}\\.\\d{9}Z\",\n"
      "  \"items\": \\[\n"
      "    \\{\n      \"target\": \"qel_vyn_launcher\\.exe\",\n      \"existed\": true\n    \\},\n"
      "    \\{\n      \"target\": \"qel_vyn_core\\.exe\",\n      \"existed\": true\n    \\},\n"
      "    \\{\n      \"target\": \"vyninjector\\.exe\",\n      \"existed\": true\n    \\},\n"
      "    \\{\n      \"target\": \"qel_vyn_updater\\.exe\",\n      \"existed\": true\n    \\}\n"
      "  \\]\n"
      "\\}\n");
  EXPECT_TRUE(std::regex_match(state, layout)) << state;
  killProcess(pid);
}

TEST(Update, TokenWithBlanksIsUsedAsGiven) {
  installFixture f;
  f.stageRelease("confirm");
  // A blank may lead and stand inside; one at the end is refused (no Windows file name ends in one).
  const auto outcome = f.run(f.applyArguments(" tok 1"));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(lines(readFile(f.install + "/test_launcher_runs.txt")),
            std::vector<std::string>{"--update-health-token  tok 1"});
  EXPECT_TRUE(f.holdsNewFiles());
}

TEST(Update, MissingTargetIsCreatedAndRecordedAsNotExisting) {
  installFixture f;
  std::filesystem::remove(f.installed("vyninjector.exe"));
  f.stageRelease("confirm");
  const auto outcome = f.run(f.applyArguments());
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  const std::string state = readFile(f.install + "/updates/launcher_last_update.json");
  EXPECT_NE(state.find("\"target\": \"vyninjector.exe\",\n      \"existed\": false"), std::string::npos) << state;
}

TEST(Update, LauncherThatCannotStartRollsBackWithStatus9) {
  installFixture f;
  f.stageRelease("confirm");
  auto arguments = f.applyArguments();
  arguments[9] = f.installed("no_such_launcher.exe");
  const auto outcome = f.run(arguments);
  EXPECT_EQ(outcome.exitCode, exit_status::kRestartFailed);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("[ERROR] restart new launcher: ", 0), 0u) << messages[0];
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_TRUE(exists(f.release.stageDir));
  EXPECT_FALSE(exists(f.install + "/updates/launcher_last_update.json"));
}

TEST(Update, BackupFailureOnTheThirdEntryChangesNothing) {
  installFixture f;
  f.stageRelease("confirm");
  // A folder where the third installed file should be cannot be backed up.
  std::filesystem::remove(f.installed("vyninjector.exe"));
  writeFile(f.installed("vyninjector.exe") + "/inside", "x");
  const auto outcome = f.run(f.applyArguments());
  EXPECT_EQ(outcome.exitCode, exit_status::kBackupFailed);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("[ERROR] backup vyninjector.exe: ", 0), 0u) << messages[0];
  EXPECT_EQ(readFile(f.installed("qel_vyn_core.exe")), "old qel_vyn_core.exe");
  const auto rollback = f.rollbackDirs();
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_TRUE(exists(rollback[0] + "/qel_vyn_launcher.exe"));
  EXPECT_TRUE(exists(rollback[0] + "/qel_vyn_core.exe"));
  EXPECT_FALSE(exists(f.install + "/test_launcher_runs.txt"));
}

TEST(Update, ReplacementFailureIsRolledBackAfterTheWait) {
  installFixture f;
  f.stageRelease("confirm");
  // A process the updater must wait for; while it waits the stage loses a file.
  blockingProcess blocker;
  ASSERT_GT(blocker.pid, 0);
  const auto arguments = f.applyArgumentsWaitingFor(blocker.pid);
  backgroundRun run(updaterPath(), arguments, f.root.at(""));
  ASSERT_TRUE(f.awaitLock(run.done));  // proven, and now waiting for the blocker
  std::filesystem::remove(f.release.stageDir + "/files/vyninjector.exe");
  blocker.end();
  const childOutcome& outcome = run.join();
  EXPECT_EQ(outcome.exitCode, exit_status::kReplaceFailed);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 1u) << readFile(f.logPath());
  EXPECT_EQ(messages[0].rfind("[ERROR] replace vyninjector.exe: ", 0), 0u) << messages[0];
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_FALSE(exists(f.installed("qel_vyn_core.exe.tmp")));
}

TEST(Update, ProcessThatOutlivesTheWaitEndsWithStatus6) {
  installFixture f;
  f.stageRelease("confirm");
  blockingProcess blocker;
  ASSERT_GT(blocker.pid, 0);
  const auto arguments = f.applyArgumentsWaitingFor(blocker.pid);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = f.run(arguments);
  const auto waited = std::chrono::steady_clock::now() - started;
  const int pid = blocker.pid;
  blocker.end();
  EXPECT_EQ(outcome.exitCode, exit_status::kWaitFailed);
  EXPECT_GE(waited, std::chrono::seconds(29));
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[ERROR] timeout waiting for PID " + std::to_string(pid)});
  EXPECT_TRUE(f.rollbackDirs().empty());
  EXPECT_TRUE(f.holdsOldFiles());
}

TEST(Update, MissedConfirmationRestoresAndStartsThePreviousLauncher) {
  installFixture f;
  f.stageRelease("never");
  const auto outcome = f.run(f.applyArguments());
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRolledBack);
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[ERROR] new launcher health handshake timed out; rolling back"});
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_FALSE(exists(f.install + "/updates/launcher_last_update.json"));
  // The new launcher with the token, then the restored one without arguments.
  for (int i = 0; i < 50 && lines(readFile(f.install + "/test_launcher_runs.txt")).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(lines(readFile(f.install + "/test_launcher_runs.txt")),
            (std::vector<std::string>{"--update-health-token tok123", ""}));
}

TEST(Update, MissedConfirmationWithAFailedRestoreEndsWithStatus10) {
  installFixture f;
  f.stageRelease("never");
  childOutcome outcome;
  std::thread updaterRun([&] { outcome = f.run(f.applyArguments()); });
  // Once the new launcher runs, a backup disappears: the restore cannot put it back.
  for (int i = 0; i < 100 && !exists(f.install + "/test_launcher_runs.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto& dir : f.rollbackDirs()) std::filesystem::remove(dir + "/qel_vyn_core.exe");
  updaterRun.join();
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRestoreFailed);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "[ERROR] new launcher health handshake timed out; rolling back");
  EXPECT_EQ(messages[1].rfind("[ROLLBACK][ERROR] ", 0), 0u) << messages[1];
  EXPECT_EQ(readFile(f.installed("vyninjector.exe")), "old vyninjector.exe");
  // The record of the attempt says the same as data.
  const auto attempt = readAttempt(f.install + "/updates/launcher_last_attempt.json");
  ASSERT_TRUE(attempt) << attempt.err.message;
  EXPECT_EQ(attempt.value.Status, std::optional<std::int32_t>(exit_status::kHandshakeRestoreFailed));
  EXPECT_EQ(attempt.value.Restored, std::optional<bool>(false));
  EXPECT_FALSE(attempt.value.LauncherExitCode.has_value());  // it was still running: ended by the updater
  EXPECT_EQ(attempt.value.Lines, messages);
  // No launcher is started after a failed restore.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(lines(readFile(f.install + "/test_launcher_runs.txt")).size(), 1u);
}

}  // namespace
}  // namespace updater::testing
