// What the kit refuses: an install, or an entry of it, that another account could have put
// there or changed. Nothing is read, run or removed there, and the error says which path
// and why. The installs both builds share come from the host (support/host_fixtures.sh);
// the POSIX build, run as root, makes a second account's entries of its own too.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "launcher_contract/journal.h"
#include "launcher_client/handshake.h"
#include "launcher_client/held_back.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/install_state.h"
#include "launcher_client/last_attempt.h"
#include "launcher_client/last_update.h"
#include "launcher_client/recovery.h"
#include "launcher_client/rollback_copies.h"
#include "launcher_client/stage.h"
#include "launcher_client/updater_start.h"
#include "support/child_process.h"
#include "support/host_fixtures.h"
#include "support/scratch_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace launcher_client {
namespace {

namespace fs = std::filesystem;
using updater::testing::entriesUnder;
using updater::testing::exists;
using updater::testing::hostFixture;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

constexpr std::int64_t kMinute = 60'000'000'000;
constexpr char kRefusal[] = "install not trusted: ";

fs::path utf8Path(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::string trust(const std::string& name) { return hostFixture("trust/" + name); }

void expectRefusal(const error& e, const std::string& path) {
  ASSERT_TRUE(e.failed);
  EXPECT_EQ(e.message.rfind(kRefusal, 0), 0u) << e.message;
  EXPECT_NE(e.message.find(path), std::string::npos) << e.message;
}

// Fault one: a link planted at "updates/launcher_rollback" made the pruning empty a folder
// of the owner's elsewhere.
TEST(KitForeignEntries, PruningNeverFollowsALinkOutOfTheInstall) {
  ASSERT_FALSE(hostFixture("").empty()) << "run the tests through ctest, which makes the host's fixtures first";
  const std::string install = trust("linked-rollback-install");
  const auto before = entriesUnder(hostFixture("trust"));
  auto pruned = pruneRollbackCopies(install);
  expectRefusal(pruned.err, rollbackRoot(install));
  EXPECT_TRUE(pruned.value.Removed.empty());
  EXPECT_EQ(entriesUnder(hostFixture("trust")), before);
}

// A link among the copies, named like one, goes as itself: what it leads to stays.
TEST(KitForeignEntries, ALinkAmongTheRollbackCopiesIsRemovedItself) {
  scratchDir dir;
  const std::string install = dir.at("install");
  writeFile(joinPath({rollbackRoot(install), "20260101T000000Z", kLauncherFile}), "old copy");
  writeFile(dir.at("elsewhere/20260201T000000Z/keep.bin"), "kept");
  std::error_code failed;
  fs::create_directory_symlink(utf8Path(dir.at("elsewhere/20260201T000000Z")),
                               utf8Path(joinPath({rollbackRoot(install), "20260201T000000Z"})), failed);
  if (failed || !fs::is_symlink(utf8Path(joinPath({rollbackRoot(install), "20260201T000000Z"})))) {
    GTEST_SKIP() << "no program here can plant a symbolic link; the host's link serves the pruning test";
  }
  auto pruned = pruneRollbackCopies(install);
  ASSERT_TRUE(pruned) << pruned.err.message;
  EXPECT_EQ(pruned.value.Removed, std::vector<std::string>{"20260101T000000Z"});
  EXPECT_EQ(readFile(dir.at("elsewhere/20260201T000000Z/keep.bin")), "kept");
}

// Fault three: when the install lost its updater, the kit ran the copy in the journal's
// rollback folder, which another account could have planted.
TEST(KitForeignEntries, NoUpdaterIsRunFromARollbackFolderThatOthersMayChange) {
  ASSERT_FALSE(hostFixture("").empty()) << "run the tests through ctest, which makes the host's fixtures first";
  const std::string install = trust("open-rollback-install");
  const auto before = entriesUnder(install);
  EXPECT_EQ(recoveryProgram(installedUpdaterPath(install), install), installedUpdaterPath(install));
  auto recovered = recoverInterruptedUpdate(installedUpdaterPath(install), install, kMinute);
  expectRefusal(recovered.err, install);
  auto started = startRecovery(installedUpdaterPath(install), install, {}, "");
  expectRefusal(started.err, install);
  EXPECT_EQ(entriesUnder(install), before);
}

// Every call that reads, takes the lock of, removes from or writes into an install that
// others may change refuses it, and leaves it as it was.
TEST(KitForeignEntries, EveryCallRefusesAnInstallThatOthersMayChange) {
  ASSERT_FALSE(hostFixture("").empty()) << "run the tests through ctest, which makes the host's fixtures first";
  for (const std::string name : {"open-install", "open-updates-install", "linked-install"}) {
    SCOPED_TRACE(name);
    const std::string install = trust(name);
    const auto before = entriesUnder(hostFixture("trust"));
    const std::vector<std::pair<const char*, std::function<error()>>> calls = {
        {"readLastUpdate", [&] { return readLastUpdate(install).err; }},
        {"readLastAttempt", [&] { return readLastAttempt(install).err; }},
        {"installedSequence", [&] { return installedSequence(install, 1).err; }},
        {"pruneRollbackCopies", [&] { return pruneRollbackCopies(install).err; }},
        {"dropStage", [&] { return dropStage(install, stageDirectory(install)).err; }},
        {"recoverInterruptedUpdate",
         [&] { return recoverInterruptedUpdate(programPath("qel_vyn_updater"), install, kMinute).err; }},
        {"confirmHealth", [&] { return confirmHealth(install, "0123456789abcdef"); }},
        {"readInstallState", [&] { return readInstallState(install, 1).err; }},
        {"heldBackReleases", [&] { return heldBackReleases(install).err; }},
        {"retryHeldBackRelease", [&] { return retryHeldBackRelease(install, 666).err; }},
        {"recordFreshInstall", [&] { return recordFreshInstall(install, "1.0", 1).err; }},
        {"startUpdate",
         [&] {
           applyRequest request;
           request.Update = stagedUpdateIn(joinPath({install, "updates", "stage"}));
           request.InstallDir = install;
           request.Restart = joinPath({install, kLauncherFile});
           request.HealthToken = "0123456789abcdef";
           return startUpdate(programPath("qel_vyn_updater"), request).err;
         }},
    };
    for (const auto& [call, run] : calls) {
      SCOPED_TRACE(call);
      const error e = run();
      EXPECT_TRUE(e.failed);
      EXPECT_EQ(e.message.rfind(kRefusal, 0), 0u) << e.message;
    }
    EXPECT_FALSE(updateRunning(install));
    EXPECT_EQ(entriesUnder(hostFixture("trust")), before);
  }
}

// An updater that another account may change, or that lies in a folder another account may
// change, is never run: it would run with the launcher's rights. The updaters here are no
// programs at all, so a call that started one would fail with another error.
TEST(KitForeignEntries, NoUpdaterIsRunThatAnotherAccountMayChange) {
  ASSERT_FALSE(hostFixture("").empty()) << "run the tests through ctest, which makes the host's fixtures first";
  std::vector<std::string> installs = {"open-updater-install", "open-updater-folder"};
  if (exists(trust("others.unavailable"))) {
    std::cout << "not checked, an updater of another account: " << readFile(trust("others.unavailable"));
  } else {
    installs.push_back("others-updater-install");
  }
  for (const std::string& name : installs) {
    SCOPED_TRACE(name);
    const std::string install = trust(name);
    const std::string updater = installedUpdaterPath(install);
    const auto before = entriesUnder(hostFixture("trust"));
    const stagedUpdate update = stagedUpdateIn(joinPath({install, "updates", "stage"}));
    applyRequest request;
    request.Update = update;
    request.InstallDir = install;
    request.Restart = joinPath({install, kLauncherFile});
    request.HealthToken = "0123456789abcdef";
    const std::vector<std::pair<const char*, std::function<error()>>> calls = {
        {"verifyStagedUpdate", [&] { return verifyStagedUpdate(updater, update, install, kMinute).err; }},
        {"startUpdate", [&] { return startUpdate(updater, request).err; }},
        {"recoverInterruptedUpdate", [&] { return recoverInterruptedUpdate(updater, install, kMinute).err; }},
        {"startRecovery", [&] { return startRecovery(updater, install, {}, "").err; }},
    };
    for (const auto& [call, run] : calls) {
      SCOPED_TRACE(call);
      expectRefusal(run(), name == "open-updater-folder" ? install : updater);
    }
    EXPECT_EQ(entriesUnder(hostFixture("trust")), before);
  }
}

#ifndef _WIN32

// As root: the copy of the updater in the journal's rollback folder belongs to another
// account; the kit neither runs it nor lets the updater put it back.
TEST(KitForeignEntries, AnUpdaterCopyOfAnotherAccountIsNeverRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user (a numeric uid through lchown)";
  scratchDir dir;
  const std::string install = dir.at("install");
  const std::string folder = "20240501T134510.123456789Z";
  const std::string copy = joinPath({rollbackRoot(install), folder, kUpdaterFile});
  fs::create_directories(utf8Path(joinPath({rollbackRoot(install), folder})));
  fs::copy_file(utf8Path(programPath("qel_vyn_updater")), utf8Path(copy));
  updater::updateJournal journal;
  journal.Release = "1.0";
  journal.Sequence = 1;
  journal.RollbackDir = folder;
  journal.Phase = updater::kJournalPhaseReplace;
  updater::placement item;
  item.Target = kUpdaterFile;
  item.Existed = item.BackedUp = true;
  journal.Items = {item};
  ASSERT_FALSE(updater::writeJournal(journalPath(install), journal));
  ASSERT_EQ(recoveryProgram(installedUpdaterPath(install), install), copy);  // ours: it stands in

  ASSERT_EQ(::lchown(copy.c_str(), 4242, 4242), 0);
  EXPECT_EQ(recoveryProgram(installedUpdaterPath(install), install), installedUpdaterPath(install));
  auto recovered = recoverInterruptedUpdate(installedUpdaterPath(install), install, kMinute);
  EXPECT_FALSE(recovered);  // there is no installed updater to run, and the copy is not run
  EXPECT_FALSE(exists(installedUpdaterPath(install)));
  EXPECT_TRUE(exists(journalPath(install)));
}

#endif

}  // namespace
}  // namespace launcher_client
