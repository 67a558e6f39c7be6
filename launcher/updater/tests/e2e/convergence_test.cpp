// Whatever fails, and whatever still runs, a launcher that follows the documented flow
// gets back to a whole install: recovery while the launcher itself runs, attempts that
// fail without leaving anything to recover or piling anything up, an install that lost
// its updater, an install that moved or was named relatively, a launcher whose children
// try to escape, a lock that a reader holds open, links planted where files are written,
// and file modes.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <utility>

#include "e2e/e2e_support.h"
#include "support/helper_process.h"
#include "support/host_fixtures.h"
#include "support/symbolic_link.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

// Every file whose name says that it was moved aside, under the install.
std::vector<std::string> movedAsideFiles(const std::string& install) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(install, ignored)) {
    if (entry.path().filename().string().find(".running") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// The install's launcher, running from its file the whole time (a test launcher that
// stays up until told to stop).
struct runningLauncher {
  const launcherInstall& f;
  int pid = -1;
  explicit runningLauncher(const launcherInstall& fixture) : f(fixture) {
    writeFile(f.install + "/test_launcher_mode.txt", "report-pid\n");
    pid = startDetached(f.launcherPath(), {}, f.install);
    appears(f.install + "/test_launcher.pid");
  }
  ~runningLauncher() { stop(); }
  void stop() {
    if (pid <= 0) return;
    writeFile(f.install + "/test_launcher_stop", "");
    if (!endsWithin(pid, std::chrono::seconds(30))) killProcess(pid);
    pid = -1;
    std::filesystem::remove(f.install + "/test_launcher_stop");
  }
};

TEST(Convergence, RecoveryWhileTheLauncherRunsPutsItsFileBackToo) {
  launcherInstall f;
  const std::string oldLauncher = readFile(f.launcherPath());
  f.leaveInterruptedUpdate({});
  // The launcher of the interrupted release runs, from the file that must be put back.
  fs::copy_file(programPath("test_launcher"), f.launcherPath(), fs::copy_options::overwrite_existing);
  { std::ofstream(f.launcherPath(), std::ios::app) << "\nhalf-way release\n"; }
  runningLauncher launcher(f);
  ASSERT_TRUE(processIsRunning(launcher.pid));

  const auto outcome = f.run(recoverArguments(f.install));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[ROLLBACK] recovered interrupted update release=1.2.3 sequence=7"});
  EXPECT_TRUE(readFile(f.launcherPath()) == oldLauncher);
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_FALSE(exists(f.journalPath()));
  EXPECT_TRUE(processIsRunning(launcher.pid));
#ifdef _WIN32
  EXPECT_EQ(movedAsideFiles(f.install).size(), 1u);  // the running launcher's file, out of the way
#else
  EXPECT_TRUE(movedAsideFiles(f.install).empty());  // renamed over while it runs
#endif

  // Once it has ended, the next run clears what was moved aside.
  launcher.stop();
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess);
  EXPECT_TRUE(movedAsideFiles(f.install).empty());
}

// A failed attempt leaves every file as it was, no journal, and nothing that piles up:
// the next attempt starts from a clean install.
TEST(Convergence, FailedAttemptsLeaveNothingToRecoverAndNothingPilesUp) {
  struct faultCase {
    const char* name;
    std::function<void(launcherInstall&)> make;
    std::function<void(launcherInstall&)> clear;
  };
  std::vector<faultCase> cases = {
      {"the second target cannot be written",
       [](launcherInstall& f) { writeFile(f.installed("qel_vyn_core.exe.tmp") + "/inside", "x"); },
       [](launcherInstall& f) { fs::remove_all(f.installed("qel_vyn_core.exe.tmp")); }},
  };
#ifdef _WIN32
  // A core left running (not listed to be waited for) cannot be replaced on Windows.
  auto core = std::make_shared<int>(-1);
  cases.push_back({"a core left running",
                   [core](launcherInstall& f) {
                     fs::copy_file(programPath("test_launcher"), f.installed("qel_vyn_core.exe"),
                                   fs::copy_options::overwrite_existing);
                     writeFile(f.root.at("core/test_launcher_mode.txt"), "report-pid\n");
                     *core = startDetached(f.installed("qel_vyn_core.exe"), {}, f.root.at("core"));
                     appears(f.root.at("core/test_launcher.pid"));
                   },
                   [core](launcherInstall&) { killProcess(*core); }});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcherInstall f;
    f.stageRelease("confirm");
    c.make(f);
    const std::string coreBytes = readFile(f.installed("qel_vyn_core.exe"));
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(f.run(f.applyArguments("try" + std::to_string(attempt))).exitCode, exit_status::kReplaceFailed)
          << readFile(f.logPath());
      EXPECT_FALSE(exists(f.journalPath()));
      EXPECT_TRUE(readFile(f.launcherPath()) == readFile(programPath("test_launcher")));
      EXPECT_TRUE(readFile(f.installed("qel_vyn_core.exe")) == coreBytes);
    }
    // A core that is held is waited for a while first; nothing has to be put back.
    const auto messages = logMessages(f.logPath());
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("[ERROR] replace qel_vyn_core.exe: ", 0) == 0; }),
              3)
        << readFile(f.logPath());
    for (const auto& message : messages) {
      EXPECT_TRUE(message.rfind("[ERROR] replace qel_vyn_core.exe: ", 0) == 0 ||
                  std::regex_match(message, std::regex(R"(\[WARN\] .*qel_vyn_core\.exe busy; retried \d+ times)")))
          << message;
    }
    EXPECT_TRUE(movedAsideFiles(f.install).empty());
    c.clear(f);
    EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess);
    EXPECT_EQ(f.run(f.applyArguments("done")).exitCode, exit_status::kSuccess) << readFile(f.logPath());
    EXPECT_TRUE(f.holdsNewFiles());
  }
}

// An install folder that nobody may write in (made by the host: an immutable folder, or
// one without write permission; missing rights on Windows): the denial is final, so it
// is neither waited for nor called "busy", and nothing is left to recover.
TEST(Convergence, AnInstallNobodyMayWriteInFailsAtOnceAndLeavesNothingToRecover) {
  const std::string install = hostFixture("denied-install");
  ASSERT_FALSE(install.empty()) << "run through CTest: the host makes the folder";
  if (const std::string why = deniedFolderUnavailable("denied-install"); !why.empty()) GTEST_SKIP() << why;
  scratchDir root;
  const releaseFixture release = makeRelease(root.at(""));
  const std::string log = layoutOf(install).Log;
  const std::size_t linesBefore = exists(log) ? logMessages(log).size() : 0;

  const auto outcome =
      runChild(updaterPath(),
               {"-stage", release.stageDir, "-manifest", release.manifestPath, "-sig", release.signaturePath,
                "-install-dir", install, "-restart", install + "/qel_vyn_launcher.exe", "-health-token", "denied"},
               root.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kReplaceFailed);
  const auto messages = logMessages(log);
  ASSERT_EQ(messages.size(), linesBefore + 1) << readFile(log);
  EXPECT_EQ(messages.back().rfind("[ERROR] replace qel_vyn_launcher.exe: ", 0), 0u) << messages.back();
  for (const auto target : requiredTargets) {
    EXPECT_EQ(readFile(install + "/" + std::string(target)), "old " + std::string(target));
  }
  EXPECT_FALSE(exists(layoutOf(install).Journal));
}

// An update killed between moving the running updater aside and putting the new one in
// its place leaves no updater in the install: the launcher recovers with the journal's
// copy of it, which puts the updater back as well.
TEST(Convergence, AnInstallWithoutItsUpdaterRecoversWithTheJournalsCopy) {
  launcherInstall f;
  fs::copy_file(programPath("example_launcher"), f.launcherPath(), fs::copy_options::overwrite_existing);
  fs::copy_file(updaterPath(), f.installed("qel_vyn_updater.exe"), fs::copy_options::overwrite_existing);
  const std::string oldUpdater = readFile(f.installed("qel_vyn_updater.exe"));
  f.leaveInterruptedUpdate({"qel_vyn_core.exe"});
  fs::remove(f.installed("qel_vyn_updater.exe"));

  const auto start = runChild(f.launcherPath(), {}, f.install);
  EXPECT_EQ(start.exitCode, 0) << start.standardOutput << readFile(f.logPath());
  EXPECT_TRUE(readFile(f.installed("qel_vyn_updater.exe")) == oldUpdater);
  EXPECT_EQ(readFile(f.installed("qel_vyn_core.exe")), "old qel_vyn_core.exe");
  EXPECT_FALSE(exists(f.journalPath()));
  EXPECT_NE(start.standardOutput.find("recovery ended with status 0"), std::string::npos) << start.standardOutput;
}

// The journal names its rollback folder, not a path: a run given a relative install
// directory, killed half-way, recovers from anywhere, and so does a moved install.
TEST(Convergence, ARelativeInstallDirectoryAndAMovedInstallRecover) {
  launcherInstall f;
  f.stageRelease("confirm");
  const long core = tracedPoint(f, "rename", "/install/qel_vyn_core.exe", true);
  auto arguments = f.applyArguments();
  arguments[7] = ".";  // -install-dir, as the working directory names it
  ASSERT_GT(core, 0);
  ASSERT_EQ(runWithFaults(arguments, f.install, "kill=" + std::to_string(core + 1)).exitCode, kKilledAtFaultPoint);
  ASSERT_TRUE(exists(f.journalPath()));

  const std::string moved = f.root.at("moved install");
  fs::rename(f.install, moved);
  const auto outcome = runChild(updaterPath(), recoverArguments(moved), f.root.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(layoutOf(moved).Log);
  EXPECT_FALSE(exists(layoutOf(moved).Journal));
  EXPECT_EQ(readFile(moved + "/qel_vyn_core.exe"), "old qel_vyn_core.exe");
  EXPECT_TRUE(readFile(moved + "/qel_vyn_launcher.exe") == readFile(programPath("test_launcher")));
  fs::rename(moved, f.install);
}

// A reader of the lock file (a scanner, an indexer, a backup tool) never stops a run.
TEST(Convergence, AReaderOfTheLockFileNeverStopsARun) {
  launcherInstall f;
  f.stageRelease("confirm");
  writeFile(f.lockPath(), "");
  std::ifstream reader(f.lockPath(), std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
}

// Links planted where the run writes its temporary files are removed, never written
// through.
TEST(Convergence, LinksPlantedAtTemporaryNamesAreNeverFollowed) {
  launcherInstall f;
  f.stageRelease("confirm");
  const std::string outside = f.root.at("outside.txt");
  writeFile(outside, "must stay");
  fs::create_directories(f.layout().Updates);
  const std::pair<std::string, std::string> links[] = {
      {outside, f.journalPath() + ".tmp"},
      {outside, f.installed("qel_vyn_core.exe.tmp")},
      {f.root.at("created-through-a-link.txt"), f.layout().LastUpdate + ".tmp"},
  };
  for (const auto& [target, link] : links) {
    std::string why;
    if (!plantSymbolicLink(target, link, false, why)) GTEST_SKIP() << "no symbolic links here: " << why;
  }
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_EQ(readFile(outside), "must stay");
  EXPECT_FALSE(exists(f.root.at("created-through-a-link.txt")));
}

// A replacement fails after the first target was replaced, and putting that one back
// fails as well (both temporary names blocked at that moment): both lines, status 8, and
// the journal stays for another try, which then succeeds.
TEST(Convergence, AFailedReplacementWhoseRestoreFailsTooKeepsItsJournalForAnotherTry) {
  launcherInstall f;
  f.stageRelease("confirm");
  const long coreTemporary = tracedPoint(f, "create", "/install/qel_vyn_core.exe.tmp");
  ASSERT_GT(coreTemporary, 0);
  const std::string blocks = "block=" + std::to_string(coreTemporary) + ":" + f.installed("qel_vyn_core.exe.tmp") +
                             ";block=" + std::to_string(coreTemporary) + ":" + f.installed("qel_vyn_launcher.exe.tmp");
#ifndef _WIN32
  fs::permissions(f.launcherPath(), static_cast<fs::perms>(0750));
#endif
  EXPECT_EQ(runWithFaults(f.applyArguments(), f.root.at(""), blocks).exitCode, exit_status::kReplaceFailed);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 2u) << readFile(f.logPath());
  EXPECT_EQ(messages[0].rfind("[ERROR] replace qel_vyn_core.exe: ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1].rfind("[ROLLBACK][ERROR] ", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find("qel_vyn_launcher.exe.tmp"), std::string::npos) << messages[1];
  EXPECT_TRUE(exists(f.journalPath()));
  EXPECT_EQ(readFile(f.installed("qel_vyn_core.exe")), "old qel_vyn_core.exe");  // never replaced

  fs::remove_all(f.installed("qel_vyn_core.exe.tmp"));
  fs::remove_all(f.installed("qel_vyn_launcher.exe.tmp"));
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsOldFiles());
#ifndef _WIN32
  // Put back with the mode it had.
  EXPECT_EQ(static_cast<unsigned>(fs::status(f.launcherPath()).permissions()), 0750u);
#endif
}

}  // namespace
}  // namespace updater::testing
