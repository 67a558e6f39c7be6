// The install lock against real other processes: a reader of the lock file never stands
// in its way, another holder does for exactly as long as it lives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "launcher_platform/files.h"
#include "support/child_process.h"
#include "support/helper_process.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using testing::appears;
using testing::helperProcess;
using testing::scratchDir;

constexpr int kTaken = 0;
constexpr int kHeldElsewhere = 1;

// Another process tries the lock and lets go at once: 0 taken, 1 held elsewhere, 2 error.
int lockFromAnotherProcess(const std::string& path) {
  const auto tried = testing::runChild(testing::programPath("platform_test_helper"), {"try-lock", path});
  EXPECT_TRUE(tried.exitCode == kTaken || tried.exitCode == kHeldElsewhere)
      << "exit " << tried.exitCode << ": " << tried.standardOutput << tried.standardError;
  return tried.exitCode;
}

TEST(InstallLockAcrossProcesses, ReadersOfTheLockFileNeverStandInTheWay) {
  // How scanners, indexers and backup tools open a file: sharing reading only, reading
  // and writing, or everything (the sharing only means something on Windows).
  for (const std::string sharing : {"read", "read-write", "all"}) {
    SCOPED_TRACE("reader sharing " + sharing);
    scratchDir dir;
    const std::string path = dir.at("launcher_updater.lock");
    testing::writeFile(path, "");
    helperProcess reader({"hold-open", path, sharing, dir.at("reader.ready")}, dir.at());
    ASSERT_TRUE(appears(dir.at("reader.ready")));

    platform::fileLock ours = platform::lockFile(path);
    ASSERT_FALSE(ours.err) << ours.err.message;
    ASSERT_FALSE(ours.heldElsewhere);
    EXPECT_EQ(lockFromAnotherProcess(path), kHeldElsewhere);
    ASSERT_FALSE(platform::closeFile(ours.handle));
    EXPECT_EQ(lockFromAnotherProcess(path), kTaken);

    // The reader held the file open all along.
    EXPECT_TRUE(reader.running());
  }
}

TEST(InstallLockAcrossProcesses, TheLockIsFreeOnceItsHolderIsKilled) {
  scratchDir dir;
  const std::string path = dir.at("launcher_updater.lock");
  helperProcess holder({"hold-lock", path, dir.at("holder.ready")}, dir.at());
  ASSERT_TRUE(appears(dir.at("holder.ready")));

  const platform::fileLock refused = platform::lockFile(path);
  EXPECT_FALSE(refused.err) << refused.err.message;
  EXPECT_TRUE(refused.heldElsewhere);

  holder.kill();
  // Windows drops the locks of an ended process "in time": the bound only allows for that.
  platform::fileLock taken = platform::lockFile(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!taken.err && taken.heldElsewhere && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    taken = platform::lockFile(path);
  }
  ASSERT_FALSE(taken.err) << taken.err.message;
  EXPECT_FALSE(taken.heldElsewhere);
  (void)platform::closeFile(taken.handle);
}

}  // namespace
}  // namespace updater
