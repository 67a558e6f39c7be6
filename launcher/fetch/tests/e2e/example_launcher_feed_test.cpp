// The example launcher with --feed and --channel against a real web server: it finds the
// channel's release, downloads it with a progress line, has it checked by the updater
// and applied, and is confirmed in its new release. A refused channel changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/fetch_fixture.h"
#include "launcher_client/install_paths.h"
#include "support/child_process.h"
#include "support/fault_server.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
using namespace updater::testing;

bool saidLine(const std::string& output, const std::string& line) {
  return output.find("example_launcher: " + line + "\n") != std::string::npos ||
         output.find("example_launcher: " + line + "\r\n") != std::string::npos;
}

bool saidLineStarting(const std::string& output, const std::string& start) {
  return output.find("example_launcher: " + start) != std::string::npos;
}

// The number after "updater started as PID " in the launcher's output, or -1.
int updaterPid(const std::string& output) {
  const std::string marker = "updater started as PID ";
  const auto at = output.find(marker);
  return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + marker.size());
}

struct sampleInstall {
  std::string dir;
  fileSet oldFiles;
};

// An install of the example launcher, the updater and two files of release 1.
sampleInstall makeInstall(const std::string& dir) {
  sampleInstall install{dir, {}};
  fs::create_directories(fs::path(dir));
  install.oldFiles = {
      {"qel_vyn_launcher.exe", readFile(programPath("example_launcher"))},
      {"qel_vyn_updater.exe", readFile(programPath("qel_vyn_updater"))},
      {"qel_vyn_core.exe", "old core"},
      {"vyninjector.exe", "old injector"},
  };
  // The programs are copied, so that they keep their permission to run.
  fs::copy_file(fs::path(programPath("example_launcher")), fs::path(dir + "/qel_vyn_launcher.exe"));
  fs::copy_file(fs::path(programPath("qel_vyn_updater")), fs::path(dir + "/qel_vyn_updater.exe"));
  writeFile(dir + "/qel_vyn_core.exe", install.oldFiles.at("qel_vyn_core.exe"));
  writeFile(dir + "/vyninjector.exe", install.oldFiles.at("vyninjector.exe"));
  return install;
}

// After a start that said it started the updater: the updater ends with status 0, the new
// launcher confirmed its health (it said who it was first; once it has ended by itself,
// its log is complete), and the install holds release 2 with its record, the stage gone.
void expectUpdateTook(const sampleInstall& install, const std::string& said, const fileSet& newFiles) {
  const int pid = updaterPid(said);
  ASSERT_GT(pid, 0) << said;
  watchedProcess updaterRun = watchProcess(pid);
  EXPECT_EQ(waitForExitStatus(updaterRun, std::chrono::minutes(2)), exit_status::kSuccess)
      << readFile(launcher_client::updaterLogPath(install.dir));
  const std::string log = install.dir + "/example_launcher.log";
  const std::string marker = "started by the updater (PID ";
  const auto at = readFile(log).find(marker);
  ASSERT_NE(at, std::string::npos) << readFile(log);
  const int newLauncher = std::atoi(readFile(log).c_str() + at + marker.size());
  ASSERT_TRUE(endsWithin(newLauncher, std::chrono::seconds(60))) << "PID " << newLauncher << " still runs";
  EXPECT_NE(readFile(log).find("health confirmed"), std::string::npos) << readFile(log);
  for (const auto& [name, content] : newFiles) EXPECT_TRUE(readFile(install.dir + "/" + name) == content) << name;
  EXPECT_NE(readFile(launcher_client::lastUpdatePath(install.dir)).find("\"sequence\": 2"), std::string::npos);
  EXPECT_FALSE(exists(launcher_client::stageDirectory(install.dir)));
}

TEST(ExampleLauncherFeed, TheLauncherDownloadsItsUpdateFromTheChannelAndIsConfirmedInIt) {
  adoptOrphans();  // the updater outlives the launcher that starts it
  scratchDir root;
  webServer server("launcher_feed");
  ASSERT_TRUE(server.running()) << server.failure();
  const sampleInstall install = makeInstall(root.at("install dir"));
  const fileSet newFiles = {
      {"qel_vyn_launcher.exe", install.oldFiles.at("qel_vyn_launcher.exe") + "\nrelease 2\n"},
      {"qel_vyn_updater.exe", install.oldFiles.at("qel_vyn_updater.exe") + "\nrelease 2\n"},
      {"qel_vyn_core.exe", "new core"},
      {"vyninjector.exe", "new injector"},
  };
  publisher keys(root.at("publisher"));
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 2, newFiles);
  const std::string launcher = install.dir + "/qel_vyn_launcher.exe";

  const childOutcome started = runChild(launcher, {"--feed", server.baseURL(), "--channel", "stable"}, root.at(""));
  ASSERT_EQ(started.exitCode, 0) << started.standardOutput << started.standardError;
  const std::string& said = started.standardOutput;
  EXPECT_TRUE(saidLine(said, "channel stable offers release 2.0 (sequence 2)")) << said;
  EXPECT_TRUE(saidLine(said, "downloading: 100% (" + std::to_string(release.TotalBytes) + " of " +
                                 std::to_string(release.TotalBytes) + " bytes)"))
      << said;
  EXPECT_TRUE(saidLine(said, "downloaded release 2.0 (sequence 2) into the stage")) << said;
  EXPECT_TRUE(saidLineStarting(said, "[OK] launcher signed channel verified | ")) << said;
  expectUpdateTook(install, said, newFiles);
}

// The user starts the launcher twice: the second start finds the first downloading and
// leaves the stage to it; the first then downloads, has it checked and applied as usual.
TEST(ExampleLauncherFeed, ASecondStartWhileTheFirstDownloadsLeavesTheStageToIt) {
  adoptOrphans();
  scratchDir root;
  const sampleInstall install = makeInstall(root.at("install dir"));
  // An injector large enough to be held in the middle.
  const fileSet newFiles = {
      {"qel_vyn_launcher.exe", install.oldFiles.at("qel_vyn_launcher.exe") + "\nrelease 2\n"},
      {"qel_vyn_updater.exe", install.oldFiles.at("qel_vyn_updater.exe") + "\nrelease 2\n"},
      {"qel_vyn_core.exe", "new core"},
      {"vyninjector.exe", releaseFiles(2).at("vyninjector.exe")},
  };
  publisher keys(root.at("publisher"));
  const std::string site = root.at("site");
  keys.publish(site, "stable", 2, newFiles);
  const std::string heldFile = "/stable/2/files/vyninjector.exe";
  std::atomic<bool> resume{false};
  faultServer server([&](const faultRequest& request, int) {
    faultResponse response = folderResponse(site, request);
    if (request.Path == heldFile) {
      response.CutAfter = response.Bytes.find("\r\n\r\n") + 4 + 1000;
      response.Stall = true;
      response.ResumeWhen = &resume;
    }
    return response;
  });
  const std::string launcher = install.dir + "/qel_vyn_launcher.exe";
  const std::vector<std::string> arguments = {"--feed", server.baseURL(), "--channel", "stable"};

  childOutcome first;
  std::thread firstStart([&] { first = runChild(launcher, arguments, root.at("")); });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (server.requestsFor(heldFile) == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const childOutcome second = runChild(launcher, arguments, root.at(""));
  resume = true;
  firstStart.join();
  server.stop();

  ASSERT_EQ(second.exitCode, 0) << second.standardOutput << second.standardError;
  EXPECT_TRUE(saidLine(second.standardOutput, "another start is downloading an update; leaving the stage to it"))
      << second.standardOutput;
  EXPECT_FALSE(saidLineStarting(second.standardOutput, "no update staged")) << second.standardOutput;
  EXPECT_FALSE(saidLineStarting(second.standardOutput, "updater started as PID")) << second.standardOutput;

  ASSERT_EQ(first.exitCode, 0) << first.standardOutput << first.standardError;
  EXPECT_TRUE(saidLine(first.standardOutput, "downloaded release 2.0 (sequence 2) into the stage"))
      << first.standardOutput;
  expectUpdateTook(install, first.standardOutput, newFiles);
  EXPECT_EQ(server.requestsFor(heldFile), 1);
}

TEST(ExampleLauncherFeed, ARefusedChannelLeavesTheInstallAndTheStageAlone) {
  scratchDir root;
  webServer server("launcher_feed_refused");
  ASSERT_TRUE(server.running()) << server.failure();
  const sampleInstall install = makeInstall(root.at("install dir"));
  publisher keys(root.at("publisher"));
  keys.publish(server.siteDir(), "stable", 2);
  // The pointer is replaced by one that expired two days ago, beyond the day of clock
  // skew a check allows.
  updater::releasePointer stale = readPointer(server.siteDir() + "/stable");
  stale.IssuedAt = utcFromNow(-3 * 86400);
  stale.ExpiresAt = utcFromNow(-2 * 86400);
  writeSignedPointer(server.siteDir() + "/stable", stale);

  const childOutcome started =
      runChild(install.dir + "/qel_vyn_launcher.exe", {"--feed", server.baseURL(), "--channel", "stable"}, root.at(""));
  ASSERT_EQ(started.exitCode, 0) << started.standardOutput << started.standardError;
  EXPECT_TRUE(saidLineStarting(started.standardOutput, "update check refused (expired pointer): the pointer at "))
      << started.standardOutput;
  EXPECT_TRUE(saidLine(started.standardOutput, "no update staged")) << started.standardOutput;
  for (const auto& [name, content] : install.oldFiles)
    EXPECT_TRUE(readFile(install.dir + "/" + name) == content) << name;
  EXPECT_FALSE(exists(launcher_client::stageDirectory(install.dir) + "/manifest.json"));
  EXPECT_FALSE(exists(launcher_client::lastUpdatePath(install.dir)));
}

}  // namespace
}  // namespace launcher_fetch::testing
