// A launcher built on the library, updated by the real updater from start to end: it
// verifies the staged release, starts the applying run itself and exits; the updater
// waits for it (and for another process of the install), replaces the files and starts
// the new launcher, which confirms its health through the library; the record of the
// update then reads back through the library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_update.h"
#include "launcher_client/recovery.h"

namespace launcher_client {
namespace {

using namespace updater::testing;
namespace fs = std::filesystem;

// Lines without their ends: the example launcher prints through the C library, whose
// standard output ends a line with CR LF on Windows.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The number that follows `prefix` in the first line that starts with it; -1 when none does.
int pidIn(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) return std::atoi(line.c_str() + prefix.size());
  }
  return -1;
}

TEST(LauncherUpdate, ALauncherOnTheLibraryStartsItsUpdateExitsAndIsConfirmedInItsNewRelease) {
  adoptOrphans();  // the updater outlives the launcher that starts it; its status is ours to read
  scratchDir root;
  const std::string install = root.at("install dir");
  const std::string launcher = install + "/" + kLauncherFile;
  fs::create_directories(install);
  fs::copy_file(programPath("example_launcher"), launcher);
  fs::copy_file(programPath("qel_vyn_updater"), install + "/" + kUpdaterFile);
  writeFile(install + "/" + kCoreFile, "old core");
  writeFile(install + "/" + kInjectorFile, "old injector");

  // Release 2 holds the same two programs, each with a tag appended, and two new files;
  // the launcher finds it staged in updates/stage with its manifest and signature.
  const std::map<std::string, std::string> newFiles = {
      {kLauncherFile, readFile(programPath("example_launcher")) + "\nrelease 2\n"},
      {kUpdaterFile, readFile(programPath("qel_vyn_updater")) + "\nrelease 2\n"},
      {kCoreFile, "new core"},
      {kInjectorFile, "new injector"},
  };
  const releaseFixture release = makeRelease(root.at("release"), newFiles);
  const std::string stage = stageDirectory(install);
  fs::create_directories(updatesDirectory(install));
  fs::copy(release.stageDir, stage, fs::copy_options::recursive);
  fs::copy_file(release.manifestPath, stage + "/manifest.json");
  fs::copy_file(release.signaturePath, stage + "/manifest.sig");

  // Another process of the install that must end before any file is replaced. While it
  // runs, the updater cannot finish, so its status can be watched from the start.
  blockingProcess core;
  ASSERT_GT(core.pid, 0);

  // The old launcher, started as a user would.
  const childOutcome started = runChild(launcher, {"--wait-for", std::to_string(core.pid)}, root.at(""));
  ASSERT_EQ(started.exitCode, 0) << started.standardOutput << started.standardError;
  const std::vector<std::string> said = linesOf(started.standardOutput);
  const int updaterPid = pidIn(said, "example_launcher: updater started as PID ");
  ASSERT_GT(updaterPid, 0) << started.standardOutput;
  // The launcher ended only once its updater held the install: another start sees it.
  EXPECT_TRUE(updateRunning(install)) << "the launcher ended before its updater held the install's lock";
  watchedProcess updaterRun = watchProcess(updaterPid);
  core.end();
  EXPECT_EQ(waitForExitStatus(updaterRun, std::chrono::minutes(2)), exit_status::kSuccess)
      << readFile(updaterLogPath(install));

  // The new launcher said who it was before confirming; it ends by itself.
  const std::vector<std::string> logged = linesOf(readFile(install + "/example_launcher.log"));
  const int newLauncherPid = pidIn(logged, "started by the updater (PID ");
  ASSERT_GT(newLauncherPid, 0) << readFile(install + "/example_launcher.log");
  EXPECT_TRUE(endsWithin(newLauncherPid, std::chrono::seconds(60))) << "PID " << newLauncherPid << " still runs";

  const std::string report =
      "[OK] launcher signed channel verified | updater=0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1 | release=1.2.3 | "
      "sequence=7 | key=11a33412269c127f";
  const std::vector<std::string> expectedLog = {
      "started (PID " + std::to_string(pidIn(said, "example_launcher: started (PID ")) + ")",
      "installed: no update recorded yet",
      report,
      "updater started as PID " + std::to_string(updaterPid) + "; exiting so that it can replace the files",
      "started by the updater (PID " + std::to_string(newLauncherPid) + ")",
      "health confirmed",
  };
  EXPECT_EQ(readFile(install + "/example_launcher.log"), [&] {
    std::string text;
    for (const auto& line : expectedLog) text += line + "\n";
    return text;
  }());

  // The update is in place, recorded, and cleaned up.
  for (const auto& [name, content] : newFiles) EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
  EXPECT_EQ(logMessages(updaterLogPath(install)),
            std::vector<std::string>{"[OK] launcher self-update applied release=1.2.3 sequence=7"});
  EXPECT_FALSE(exists(stage));
  EXPECT_TRUE(fs::is_empty(updater::layoutOf(install).HealthFolder));

  auto record = readLastUpdate(install);
  ASSERT_TRUE(record) << record.err.message;
  EXPECT_EQ(record.value.Release, "1.2.3");
  EXPECT_EQ(record.value.Sequence, 7);
  EXPECT_TRUE(std::regex_match(record.value.UpdatedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")))
      << record.value.UpdatedAt;
  ASSERT_EQ(record.value.Items.size(), 4u);
  for (const auto& item : record.value.Items) EXPECT_TRUE(item.Existed) << item.Target;
  EXPECT_EQ(readFile(record.value.RollbackDir + "/" + kLauncherFile), readFile(programPath("example_launcher")));
  EXPECT_EQ(readFile(record.value.RollbackDir + "/" + kCoreFile), "old core");

  // The next ordinary start of the new launcher sees the update through the library.
  const childOutcome next = runChild(launcher, {}, root.at(""));
  EXPECT_EQ(next.exitCode, 0);
  const std::vector<std::string> nextSaid = linesOf(next.standardOutput);
  ASSERT_EQ(nextSaid.size(), 4u) << next.standardOutput;
  EXPECT_EQ(nextSaid[1],
            "example_launcher: installed: release 1.2.3, sequence 7, updated at " + record.value.UpdatedAt);
  EXPECT_EQ(nextSaid[2], "example_launcher: the update to sequence 7 took");
  EXPECT_EQ(nextSaid[3], "example_launcher: no update staged");
}

}  // namespace
}  // namespace launcher_client
