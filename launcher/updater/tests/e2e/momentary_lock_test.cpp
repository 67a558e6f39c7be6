// The install's lock held for a moment, as a launcher asking whether an update runs holds
// it, is no other run: an update that meets it waits the moment out and applies.
#include "e2e/e2e_support.h"
#include "launcher_platform/files.h"

namespace updater::testing {
namespace {

TEST(OneRunAtATime, ALockHeldForAMomentIsWaitedOut) {
  launcherInstall f;
  f.stageRelease("confirm");
  std::filesystem::create_directories(f.install + "/updates");
  platform::fileLock moment = platform::lockFile(f.lockPath());
  ASSERT_FALSE(moment.err) << moment.err.message;
  ASSERT_FALSE(moment.heldElsewhere);
  backgroundRun run(updaterPath(), f.applyArguments(), f.root.at(""));
  // Less than the moment a run waits out, and longer than a run takes to reach the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(platform::closeFile(moment.handle));
  EXPECT_EQ(run.join().exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
}

}  // namespace
}  // namespace updater::testing
