// After a crash: telling that an update was cut short, and running the real updater's
// -recover for the install, waited for or handed over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/journal.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/recovery.h"
#include "support/child_process.h"
#include "support/helper_process.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

namespace fs = std::filesystem;
using updater::testing::exists;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

constexpr std::int64_t kMinute = 60'000'000'000;
constexpr char kFolder[] = "20240501T134510.123456789Z";

TEST(LauncherRecovery, PendingExactlyWhileAJournalIsThere) {
  scratchDir install;
  EXPECT_FALSE(interruptedUpdatePending(install.at("")));
  writeFile(lastUpdatePath(install.at()), "{}");
  writeFile(journalPath(install.at()) + ".tmp", "{}");
  EXPECT_FALSE(interruptedUpdatePending(install.at("")));
  writeFile(journalPath(install.at("")), "{}");
  EXPECT_TRUE(interruptedUpdatePending(install.at("")));
}

TEST(LauncherRecovery, AnUpdateRunsExactlyWhileAnotherProcessHoldsTheLock) {
  scratchDir install;
  EXPECT_FALSE(updateRunning(install.at("")));  // no lock file at all
  fs::create_directories(updatesDirectory(install.at("")));
  {
    updater::testing::helperProcess holder({"hold-lock", lockPath(install.at("")), install.at("held")}, install.at(""));
    ASSERT_TRUE(updater::testing::appears(install.at("held")));
    EXPECT_TRUE(updateRunning(install.at("")));
    // Asking takes nothing away from the holder.
    EXPECT_TRUE(updateRunning(install.at("")));
  }
  EXPECT_FALSE(updateRunning(install.at("")));  // it ended: the lock went with it
}

TEST(LauncherRecovery, RunsTheUpdatersRecoveryForTheInstall) {
  scratchDir install;
  auto status = recoverInterruptedUpdate(programPath("qel_vyn_updater"), install.at("my install"), kMinute);
  ASSERT_TRUE(status) << status.err.message;
  EXPECT_EQ(status.value.Status, exit_status::kSuccess);
  EXPECT_FALSE(status.value.FilesPutBack);  // there was nothing to put back
  // The run went to this install: its log lies there.
  EXPECT_TRUE(exists(updaterLogPath(install.at("my install"))));

  EXPECT_FALSE(recoverInterruptedUpdate(install.at("no such updater"), install.at(""), kMinute));
}

// An install that an update left half done: the core replaced, backups of all four in the
// rollback folder (the updater's a runnable copy of the real one), and the journal.
struct interruptedInstall {
  scratchDir root;
  std::string install = root.at("install");
  updater::installLayout layout = updater::layoutOf(install);

  interruptedInstall() {
    fs::create_directories(layout.rollbackDir(kFolder));
    updater::updateJournal journal;
    journal.Release = "1.2.3";
    journal.Sequence = 7;
    journal.RollbackDir = kFolder;
    journal.Phase = updater::kJournalPhaseReplace;
    for (const auto name : updater::kReleaseFileNames) {
      const std::string file(name);
      if (name == updater::kUpdaterFileName) {
        fs::copy_file(programPath("qel_vyn_updater"), layout.file(file));
      } else if (name == updater::kLauncherFileName) {
        fs::copy_file(programPath("test_launcher"), layout.file(file));
      } else {
        writeFile(layout.file(file), "old " + file);
      }
      fs::copy_file(layout.file(file), layout.rollbackDir(kFolder) + "/" + file);
      const std::string bytes = readFile(layout.file(file));
      updater::placement item;
      item.Target = file;
      item.Existed = item.BackedUp = true;
      item.BackupSize = static_cast<std::int64_t>(bytes.size());
      item.BackupSHA256 = updater::testing::sha256Hex(bytes);
      journal.Items.push_back(item);
    }
    writeFile(layout.file("qel_vyn_core.exe"), "new core, cut short");
    EXPECT_FALSE(updater::writeJournal(layout.Journal, journal));
  }
};

TEST(LauncherRecovery, SaysWhenFilesWerePutBack) {
  {
    // Cut short before its first replacement: nothing changed, nothing put back.
    interruptedInstall f;
    updater::updateJournal journal = updater::readJournal(f.layout.Journal).value;
    journal.Phase = updater::kJournalPhaseBackup;
    writeFile(f.layout.file("qel_vyn_core.exe"), "old qel_vyn_core.exe");
    ASSERT_FALSE(updater::writeJournal(f.layout.Journal, journal));
    auto status = recoverInterruptedUpdate(installedUpdaterPath(f.install), f.install, kMinute);
    ASSERT_TRUE(status) << status.err.message;
    EXPECT_EQ(status.value.Status, exit_status::kSuccess);
    EXPECT_FALSE(status.value.FilesPutBack);
    EXPECT_FALSE(interruptedUpdatePending(f.install));
  }
  interruptedInstall f;
  auto status = recoverInterruptedUpdate(installedUpdaterPath(f.install), f.install, kMinute);
  ASSERT_TRUE(status) << status.err.message;
  EXPECT_EQ(status.value.Status, exit_status::kSuccess);
  EXPECT_TRUE(status.value.FilesPutBack);
  EXPECT_EQ(readFile(f.layout.file("qel_vyn_core.exe")), "old qel_vyn_core.exe");
  EXPECT_FALSE(interruptedUpdatePending(f.install));
}

// An update killed in the instant between moving the running updater aside and putting
// the new one in place leaves the install without one: the journal's copy stands in.
TEST(LauncherRecovery, TheJournalsCopyOfTheUpdaterStandsInForAMissingOne) {
  interruptedInstall f;
  const std::string installed = installedUpdaterPath(f.install);
  EXPECT_EQ(recoveryProgram(installed, f.install), installed);
  fs::remove(installed);
  const std::string copy = recoveryProgram(installed, f.install);
  EXPECT_NE(copy, installed);
  EXPECT_TRUE(exists(copy));

  auto status = recoverInterruptedUpdate(installed, f.install, kMinute);
  ASSERT_TRUE(status) << status.err.message;
  EXPECT_EQ(status.value.Status, exit_status::kSuccess);
  EXPECT_TRUE(readFile(installed) == readFile(programPath("qel_vyn_updater")));
  EXPECT_EQ(readFile(f.layout.file("qel_vyn_core.exe")), "old qel_vyn_core.exe");
}

// The hand-off: the recovery waits for the launcher to end, puts the files back and
// starts it again.
TEST(LauncherRecovery, AHandedOverRecoveryWaitsForTheLauncherAndStartsItAgain) {
  interruptedInstall f;
  writeFile(f.root.at("waiting/test_launcher_mode.txt"), "report-pid\n");
  const int launcher = updater::testing::startDetached(programPath("test_launcher"), {}, f.root.at("waiting"));
  ASSERT_GT(launcher, 0);
  writeFile(f.install + "/test_launcher_mode.txt", "exit\n");  // the restarted one notes its start and ends

  auto started =
      startRecovery(installedUpdaterPath(f.install), f.install, {launcher}, f.layout.file("qel_vyn_launcher.exe"));
  ASSERT_TRUE(started) << started.err.message;
  // Nothing is put back while the launcher runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(interruptedUpdatePending(f.install));
  EXPECT_FALSE(exists(f.install + "/test_launcher_runs.txt"));
  updater::testing::killProcess(launcher);

  EXPECT_TRUE(updater::testing::appears(f.install + "/test_launcher_runs.txt"));
  EXPECT_FALSE(interruptedUpdatePending(f.install));
  EXPECT_EQ(readFile(f.layout.file("qel_vyn_core.exe")), "old qel_vyn_core.exe");

  EXPECT_FALSE(startRecovery(installedUpdaterPath(f.install), f.install, {0}, ""));
}

}  // namespace
}  // namespace launcher_client
