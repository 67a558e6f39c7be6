// Files that are in use while the updater replaces them: its own running program, and a
// target that another process holds for a moment.
#include <filesystem>
#include <regex>

#include "e2e/e2e_support.h"
#include "support/busy_file.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char kUpdaterName[] = "qel_vyn_updater.exe";

// The install's updater is a copy of the updater under test, and the release's differs
// from it by its bytes. The run starts the installed copy, as a launcher would.
struct selfUpdate {
  launcherInstall f;
  std::string oldUpdater = readFile(updaterPath());

  explicit selfUpdate(const std::string& launcherMode) {
    fs::copy_file(updaterPath(), f.installed(kUpdaterName), fs::copy_options::overwrite_existing);
    std::map<std::string, std::string> files;
    for (const auto target : requiredTargets) files[std::string(target)] = "new " + std::string(target);
    files["qel_vyn_launcher.exe"] = readFile(programPath("test_launcher")) + "\nrelease 2\n";
    files[kUpdaterName] = oldUpdater + "\nrelease 2\n";
    f.release = makeRelease(f.root.at(""), files);
    writeFile(f.install + "/test_launcher_mode.txt", launcherMode + "\n");
  }

  childOutcome runInstalledUpdater() const {
    return runChild(f.installed(kUpdaterName), f.applyArguments(), f.root.at(""));
  }
};

TEST(SelfUpdate, TheUpdaterRunFromTheInstallReplacesItsOwnFile) {
  selfUpdate s("confirm");
  const auto outcome = s.runInstalledUpdater();
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(s.f.logPath());
  EXPECT_EQ(logMessages(s.f.logPath()),
            std::vector<std::string>{"[OK] launcher self-update applied release=1.2.3 sequence=7"});
  EXPECT_TRUE(s.f.holdsNewFiles());
  const auto rollback = s.f.rollbackDirs();
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_TRUE(readFile(rollback[0] + "/" + kUpdaterName) == s.oldUpdater);
  // Windows cannot replace a running program's file, only rename it: the running updater
  // went aside under a name of its own, which a later run removes. POSIX renames the new
  // file over it and moves nothing.
  std::vector<std::string> movedAside;
  for (const auto& entry : fs::directory_iterator(rollback[0])) {
    const std::string name = entry.path().filename().string();
    if (name.find(".running") != std::string::npos) movedAside.push_back(name);
  }
#ifdef _WIN32
  ASSERT_EQ(movedAside.size(), 1u);
  EXPECT_TRUE(std::regex_match(movedAside[0], std::regex(R"(qel_vyn_updater\.exe\.running-[0-9a-f]{8})")))
      << movedAside[0];
  EXPECT_TRUE(readFile(rollback[0] + "/" + movedAside[0]) == s.oldUpdater);
#else
  EXPECT_TRUE(movedAside.empty());
#endif
}

TEST(SelfUpdate, AMissedHandshakePutsTheRunningUpdaterBack) {
  selfUpdate s("never");
  const auto outcome = s.runInstalledUpdater();
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRolledBack) << readFile(s.f.logPath());
  EXPECT_EQ(logMessages(s.f.logPath()),
            std::vector<std::string>{"[ERROR] new launcher health handshake timed out; rolling back"});
  EXPECT_TRUE(readFile(s.f.installed(kUpdaterName)) == s.oldUpdater);
  EXPECT_TRUE(readFile(s.f.launcherPath()) == readFile(programPath("test_launcher")));
  for (const std::string target : {"qel_vyn_core.exe", "vyninjector.exe"}) {
    EXPECT_EQ(readFile(s.f.installed(target)), "old " + target);
  }
}

TEST(SelfUpdate, AnUpdaterStartedFromTheStageRemovesTheRestOfTheStage) {
  launcherInstall f;
  std::map<std::string, std::string> files;
  for (const auto target : requiredTargets) files[std::string(target)] = "new " + std::string(target);
  files["qel_vyn_launcher.exe"] = readFile(programPath("test_launcher")) + "\nrelease 2\n";
  files[kUpdaterName] = readFile(updaterPath());  // the staged updater is the one that runs
  f.release = makeRelease(f.root.at(""), files);
  writeFile(f.install + "/test_launcher_mode.txt", "confirm\n");
  const std::string staged = f.release.stageDir + "/files/" + kUpdaterName;
  fs::permissions(staged, fs::perms::owner_all, fs::perm_options::add);

  const auto outcome = runChild(staged, f.applyArguments(), f.root.at(""));
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  // Windows cannot delete the running program; everything else of the stage is gone.
  std::vector<std::string> left;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(f.release.stageDir, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_directory()) left.push_back(fs::relative(it->path(), f.release.stageDir).generic_string());
  }
#ifdef _WIN32
  EXPECT_EQ(left, std::vector<std::string>{"files/" + std::string(kUpdaterName)});
#else
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(exists(f.release.stageDir));
#endif
}

TEST(BusyFiles, ATargetHeldForAMomentIsReplacedAfterRetries) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX puts every file in place through a fresh file and a rename: nothing that another "
                  "process holds can stand in the way, so there is nothing to wait for";
#endif
  launcherInstall f;
  f.stageRelease("confirm");
  busyFile hold(f.installed("qel_vyn_launcher.exe"));
  ASSERT_TRUE(hold.held());
  backgroundRun run(updaterPath(), f.applyArguments(), f.root.at(""));
  // Once the updater tries to replace the held launcher, let it wait a moment, then let go.
  // Its complete temporary copy stands beside it, and the rename that follows is refused.
  ASSERT_TRUE(awaitFile(f.installed("qel_vyn_launcher.exe.tmp"), "", run.done));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  hold.release();
  const auto& outcome = run.join();
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 2u) << readFile(f.logPath());
  EXPECT_TRUE(std::regex_match(
      messages[0], std::regex(R"(\[WARN\] .*qel_vyn_launcher\.exe(\.tmp)? busy; retried [1-9][0-9]* times)")))
      << messages[0];
  EXPECT_EQ(messages[1], "[OK] launcher self-update applied release=1.2.3 sequence=7");
  EXPECT_TRUE(f.holdsNewFiles());
}

TEST(LauncherChildren, ALauncherThatMissesItsHandshakeIsEndedWithWhatItStarted) {
  launcherInstall f;
  f.stageRelease("children");  // two children running from the new launcher's file, and no confirmation
  const auto outcome = f.run(f.applyArguments());
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRolledBack) << readFile(f.logPath());
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[ERROR] new launcher health handshake timed out; rolling back"});
  EXPECT_TRUE(f.holdsOldFiles());
  std::vector<int> children;
  for (std::size_t at = 0, end;
       (end = readFile(f.install + "/test_launcher_children.txt").find('\n', at)) != std::string::npos; at = end + 1) {
    children.push_back(std::atoi(readFile(f.install + "/test_launcher_children.txt").substr(at, end - at).c_str()));
  }
  ASSERT_EQ(children.size(), 2u);
  for (const int child : children) EXPECT_FALSE(processIsRunning(child)) << child;
}

}  // namespace
}  // namespace updater::testing
