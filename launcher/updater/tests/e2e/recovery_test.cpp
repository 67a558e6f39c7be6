// One run at a time per install, and the recovery of an update that a run left half done:
// the real updater, real locks and real files.
#include <filesystem>
#include <set>

#include "e2e/e2e_support.h"
#include "launcher_contract/last_attempt_record.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) names.insert(entry.path().filename().string());
  return names;
}

TEST(OneRunAtATime, ASecondRunWhileTheFirstWaitsEndsWithStatus7AndChangesNothing) {
  launcherInstall f;
  f.stageRelease("confirm");
  blockingProcess blocker;
  ASSERT_GT(blocker.pid, 0);
  backgroundRun first(updaterPath(), f.applyArgumentsWaitingFor(blocker.pid), f.root.at(""));
  ASSERT_TRUE(f.awaitLock(first.done));

  for (const auto& arguments : {f.applyArguments("second"), recoverArguments(f.install)}) {
    const auto second = f.run(arguments);
    EXPECT_EQ(second.exitCode, exit_status::kUpdateRunning) << arguments[0];
  }
  EXPECT_EQ(logMessages(f.logPath()), std::vector<std::string>(2, "[ERROR] another update is running in " + f.install));
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_TRUE(f.rollbackDirs().empty());
  // The record of the attempt stays the running update's: open, for an apply.
  const auto during = readAttempt(f.layout().LastAttempt);
  ASSERT_TRUE(during) << during.err.message;
  EXPECT_EQ(during.value.Mode, "apply");
  EXPECT_FALSE(during.value.Status.has_value());

  blocker.end();
  EXPECT_EQ(first.join().exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  const auto after = readAttempt(f.layout().LastAttempt);
  ASSERT_TRUE(after) << after.err.message;
  EXPECT_EQ(after.value.Status, std::optional<std::int32_t>(exit_status::kSuccess));
}

TEST(OneRunAtATime, ALockLeftBehindIsNoObstacle) {
  launcherInstall f;
  f.stageRelease("confirm");
  // A run killed while it held the lock leaves the lock file behind.
  blockingProcess blocker;
  ASSERT_GT(blocker.pid, 0);
  const int killed = startDetached(updaterPath(), f.applyArgumentsWaitingFor(blocker.pid), f.root.at(""));
  ASSERT_GT(killed, 0);
  std::atomic<bool> never{false};
  ASSERT_TRUE(awaitFile(f.lockPath(), "", never));
  killProcess(killed);
  blocker.end();
  ASSERT_TRUE(exists(f.lockPath()));

  const auto outcome = f.run(f.applyArguments());
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
}

TEST(RecoverRun, NothingToRecoverCreatesOnlyTheLogAndAnEmptyLock) {
  launcherInstall f;
  const std::set<std::string> before = namesIn(f.install);
  const auto outcome = f.run(recoverArguments(f.install));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(namesIn(f.layout().Updates),
            (std::set<std::string>{"launcher_updater.log", "launcher_updater.lock", "launcher_last_attempt.json"}));
  EXPECT_EQ(readFile(f.lockPath()), "");
  EXPECT_TRUE(logMessages(f.logPath()).empty());
  std::set<std::string> after = namesIn(f.install);
  after.erase("updates");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(f.holdsOldFiles());

  const auto blank = runChild(updaterPath(), {"-recover", "-install-dir", " "}, f.root.at(""));
  EXPECT_EQ(blank.exitCode, exit_status::kArguments);
}

// A journal only names its rollback folder; whatever path an earlier journal wrote, the
// folder is looked for in this install's own "updates/launcher_rollback". Copies planted
// elsewhere never reach the install; with its backups missing the journal cannot be put
// back, -recover keeps it (status 10), and an applying run that is proven goes on over it.
TEST(RecoverRun, AJournalNamingARollbackDirectoryOutsideTheInstallNeverBringsItsFilesIn) {
  launcherInstall f;
  f.stageRelease("confirm");
  const std::string elsewhere = layoutOf(f.root.at("elsewhere")).rollbackDir("20240501T134510.123456789Z");
  fs::create_directories(elsewhere);
  for (const auto target : requiredTargets) writeFile(elsewhere + "/" + std::string(target), "planted");
  fs::create_directories(f.layout().Updates);
  std::string journal =
      "{\"journal_version\": 1, \"release\": \"1\", \"sequence\": 1, \"phase\": \"replace\", "
      "\"rollback_dir\": \"" +
      elsewhere + "\", \"items\": [";
  for (const auto target : requiredTargets) {
    journal += std::string(target == requiredTargets[0] ? "" : ",") + "{\"target\": \"" + std::string(target) +
               "\", \"existed\": true, \"backed_up\": true}";
  }
  journal += "]}";
#ifdef _WIN32
  for (std::size_t at = journal.find('\\'); at != std::string::npos; at = journal.find('\\', at + 2))
    journal.insert(at, "\\");
#endif
  writeFile(f.journalPath(), journal);

  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kRecoveryFailed);
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_EQ(readFile(f.journalPath()), journal);

  const auto outcome = f.run(f.applyArguments());
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].rfind("[ROLLBACK][ERROR] ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_EQ(messages[2], "[WARN] interrupted update could not be put back; this update replaces it");
  EXPECT_EQ(messages[3], "[OK] launcher self-update applied release=1.2.3 sequence=7");
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_FALSE(exists(f.journalPath()));
  ASSERT_EQ(f.rollbackDirs().size(), 1u);  // this run's backups, inside the install
  for (const auto& dir : f.rollbackDirs()) {
    for (const auto target : requiredTargets) EXPECT_NE(readFile(dir + "/" + std::string(target)), "planted");
  }
}

// A run whose launcher never confirms and whose restore then fails (a backup was lost):
// status 10, and the journal stays for another try.
void leaveAFailedRestore(launcherInstall& f, std::string& lostBackup, std::string& lostBytes) {
  f.stageRelease("never");
  backgroundRun run(updaterPath(), f.applyArguments(), f.root.at(""));
  std::atomic<bool> never{false};
  ASSERT_TRUE(awaitFile(f.install + "/test_launcher_runs.txt", "", never));
  ASSERT_EQ(f.rollbackDirs().size(), 1u);
  lostBackup = f.rollbackDirs()[0] + "/qel_vyn_core.exe";
  lostBytes = readFile(lostBackup);
  fs::remove(lostBackup);
  ASSERT_EQ(run.join().exitCode, exit_status::kHandshakeRestoreFailed);
  ASSERT_TRUE(exists(f.journalPath()));
}

TEST(RecoverRun, AfterAFailedRestoreRecoverPutsTheOldFilesBack) {
  launcherInstall f;
  std::string lostBackup, lostBytes;
  leaveAFailedRestore(f, lostBackup, lostBytes);
  if (::testing::Test::HasFatalFailure()) return;
  const std::size_t linesBefore = logMessages(f.logPath()).size();

  writeFile(lostBackup, lostBytes);  // the fault is gone
  const auto outcome = f.run(recoverArguments(f.install));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), linesBefore + 1);
  EXPECT_EQ(messages.back(), "[ROLLBACK] recovered interrupted update release=1.2.3 sequence=7");
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_FALSE(exists(f.journalPath()));

  // Once recovered, there is nothing left to do.
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess);
  EXPECT_EQ(logMessages(f.logPath()).size(), linesBefore + 1);
}

TEST(RecoverRun, AnApplyingRunRecoversFirstThenAppliesItsOwnUpdate) {
  launcherInstall f;
  f.leaveInterruptedUpdate({"qel_vyn_launcher.exe", "qel_vyn_core.exe"});
  f.stageRelease("confirm");
  const auto outcome = f.run(f.applyArguments("again"));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(logMessages(f.logPath()),
            (std::vector<std::string>{"[ROLLBACK] recovered interrupted update release=1.2.3 sequence=7",
                                      "[OK] launcher self-update applied release=1.2.3 sequence=7"}));
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_FALSE(exists(f.journalPath()));
  // The run's backups are the old files the recovery put back.
  const std::string state = readFile(f.layout().LastUpdate);
  for (const auto& dir : f.rollbackDirs()) {
    if (state.find(fs::path(dir).filename().string()) == std::string::npos) continue;
    EXPECT_EQ(readFile(dir + "/qel_vyn_core.exe"), "old qel_vyn_core.exe");
  }
}

// A replacement that fails leaves every target as it was: the restore writes back only
// what the run changed, removes the journal, and the next run has nothing to recover.
TEST(RecoverRun, AFailedReplacementLeavesNothingToRecover) {
  launcherInstall f;
  f.stageRelease("confirm");
  writeFile(f.installed("qel_vyn_core.exe.tmp") + "/inside", "x");  // the second target cannot be written
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kReplaceFailed);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("[ERROR] replace qel_vyn_core.exe: ", 0), 0u) << messages[0];
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_FALSE(exists(f.journalPath()));

  fs::remove_all(f.installed("qel_vyn_core.exe.tmp"));
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess);
  f.stageRelease("confirm");
  EXPECT_EQ(f.run(f.applyArguments("again")).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(logMessages(f.logPath()).size(), 2u);  // no recovery line in between
  EXPECT_TRUE(f.holdsNewFiles());
}

}  // namespace
}  // namespace updater::testing
