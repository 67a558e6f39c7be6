// Rules that keep an install whole whatever the stage does: no byte that was not verified
// ever takes a target's name, and the removal of the stage never removes the install.
#include <algorithm>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "support/directory_watch.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

TEST(VerifiedCopy, AStagedFileChangedAfterItsCheckNeverTakesItsTargetsName) {
  launcherInstall f;
  f.stageRelease("confirm");
  blockingProcess blocker;
  ASSERT_GT(blocker.pid, 0);
  directoryWatch watch(f.install);
  ASSERT_TRUE(watch.watching());
  backgroundRun run(updaterPath(), f.applyArgumentsWaitingFor(blocker.pid), f.root.at(""));
  ASSERT_TRUE(f.awaitLock(run.done));  // the staged files have been checked; the run waits

  // Same length, other bytes: only the digest can tell.
  const std::string staged = f.release.stageDir + "/files/vyninjector.exe";
  std::string changed = readFile(staged);
  changed[0] = 'N';
  writeFile(staged, changed);
  blocker.end();

  EXPECT_EQ(run.join().exitCode, exit_status::kReplaceFailed);
  EXPECT_EQ(logMessages(f.logPath()), std::vector<std::string>{"[ERROR] post-replace verify failed: vyninjector.exe"});
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_FALSE(exists(f.installed("vyninjector.exe.tmp")));

  // The two targets before it were replaced and put back; it and the one after it were
  // never touched, not even to put back the bytes they still held.
  const std::vector<std::string> renamed = watch.stop();
  auto renamesInto = [&](const std::string& name) { return std::count(renamed.begin(), renamed.end(), name); };
  EXPECT_EQ(renamesInto("qel_vyn_launcher.exe"), 2);
  EXPECT_EQ(renamesInto("qel_vyn_core.exe"), 2);
  EXPECT_EQ(renamesInto("vyninjector.exe"), 0);
  EXPECT_EQ(renamesInto("qel_vyn_updater.exe"), 0);
}

TEST(StageRemoval, AStageThatOverlapsTheInstallIsRefusedBeforeAnythingHappens) {
  launcherInstall f;
  f.stageRelease("confirm");
  fs::create_directories(f.layout().rollbackDir("20240501T134510.123456789Z"));
  const std::string line = std::string("[ERROR] stage directory overlaps install directory updater=") + kIdentity;
  const std::string overlapping[] = {
      f.install,
      f.root.at(""),
      f.layout().Updates,
      f.layout().rollbackDir("20240501T134510.123456789Z"),
      f.layout().HealthFolder,
  };
  std::size_t runs = 0;
  for (const auto& stage : overlapping) {
    auto arguments = f.applyArguments();
    arguments[1] = stage;
    EXPECT_EQ(f.run(arguments).exitCode, exit_status::kArguments) << stage;
    ++runs;
  }
  EXPECT_EQ(logMessages(f.logPath()), std::vector<std::string>(runs, line));
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_TRUE(exists(f.layout().rollbackDir("20240501T134510.123456789Z")));
  EXPECT_FALSE(exists(f.lockPath()));

  // A verify-only run removes nothing and is not concerned.
  auto verify = f.applyArguments();
  verify[1] = f.install;
  verify.push_back("-verify-only");
  EXPECT_EQ(f.run(verify).exitCode, exit_status::kStagedInvalid);  // no staged files there, but the stage was accepted
}

TEST(StageRemoval, AStageElsewhereInsideTheInstallIsFine) {
  launcherInstall f;
  f.stageRelease("confirm");
  const std::string inside = f.layout().Updates + "/staged";
  fs::create_directories(f.layout().Updates);
  fs::rename(f.release.stageDir, inside);
  auto arguments = f.applyArguments();
  arguments[1] = inside;
  const auto outcome = f.run(arguments);
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_FALSE(exists(inside));
  EXPECT_TRUE(exists(f.layout().LastUpdate));
  EXPECT_TRUE(exists(f.logPath()));
}

// A stage is removed documents first: a run cut short while it removes the stage never
// leaves one that looks complete (a manifest without its signature or its files).
TEST(StageRemoval, TheManifestAndItsSignatureGoFirst) {
  launcherInstall f;
  f.stageRelease("confirm");
  const std::string stage = f.layout().Updates + "/stage";
  fs::create_directories(f.layout().Updates);
  fs::rename(f.release.stageDir, stage);
  fs::rename(f.release.manifestPath, stage + "/manifest.json");
  fs::rename(f.release.signaturePath, stage + "/manifest.sig");
  auto arguments = f.applyArguments();
  arguments[1] = stage;
  arguments[3] = stage + "/manifest.json";
  arguments[5] = stage + "/manifest.sig";
  const std::string trace = f.root.at("trace.txt");
  ASSERT_EQ(runWithFaults(arguments, f.root.at(""), "trace=" + trace).exitCode, exit_status::kSuccess)
      << readFile(f.logPath());
  EXPECT_FALSE(exists(stage));

  std::vector<std::string> removals;
  for (const auto& point : traceOf(trace)) {
    std::string subject = point.substr(point.find(' ') + 1);
    for (auto& c : subject) {
      if (c == '\\') c = '/';
    }
    if (subject.find("remove ") == 0 && subject.find("/updates/stage") != std::string::npos) {
      removals.push_back(subject.substr(subject.find("/updates/stage")));
    }
  }
  ASSERT_GE(removals.size(), 3u);
  EXPECT_EQ(removals[0], "/updates/stage/manifest.json");
  EXPECT_EQ(removals[1], "/updates/stage/manifest.sig");
  EXPECT_EQ(removals[2], "/updates/stage");
}

}  // namespace
}  // namespace updater::testing
