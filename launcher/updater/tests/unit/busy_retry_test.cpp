// Copies through a file that another process holds for a moment: tried again with
// growing pauses while it is held, reported once with the number of retries, and failed
// with the last error once the (here shortened) budget is spent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher_contract/busy_retry.h"
#include "install/file_placement.h"
#include "launcher_platform/files.h"
#include "support/busy_file.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using testing::busyFile;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// A short budget and a recorder of what the observer is told, for one test.
struct shortPatience {
  // One entry per observer call, in call order, so a test can check both that a report came and
  // that it came once.
  std::vector<std::pair<std::string, int>> reported;
  // Both hooks are set through free functions, not on an object, and the observer captures `this`.
  // The object therefore has to stay where it was built for as long as the hooks are set.
  explicit shortPatience(std::int64_t budget, std::function<void()> beforePause = {}) {
    setRetryPolicy(retryPolicy{10'000'000, 100'000'000, budget, std::move(beforePause)});
    setBusyObserver([this](const std::string& path, int retries) { reported.emplace_back(path, retries); });
  }
  // Puts back a default policy and no observer. Without this, a later test in the same process
  // would run with this test's budget and call into a destroyed recorder.
  ~shortPatience() {
    setRetryPolicy(retryPolicy{});
    setBusyObserver(nullptr);
  }
};

TEST(BusyRetry, AFileReleasedWithinTheBudgetIsReplacedAndTheRetriesReported) {
#ifndef _WIN32
  // GTEST_SKIP returns from the test body, so on POSIX the rest is compiled but not run.
  GTEST_SKIP() << "POSIX puts every file in place through a fresh file and a rename: nothing that another "
                  "process holds can stand in the way, so there is nothing to wait for";
#endif
  scratchDir dir;
  writeFile(dir.at("new.bin"), "new bytes");
  writeFile(dir.at("target.bin"), "old bytes");
  // Declared before the patience object, whose hook refers to it: destruction runs in reverse, so
  // the hook is gone before the hold is.
  busyFile hold(dir.at("target.bin"));
  // If the hold had failed, the copy would succeed at once and the test would prove nothing.
  ASSERT_TRUE(hold.held());
  // Released while the copy waits for the first time.
  shortPatience patience(60'000'000'000, [&] { hold.release(); });
  const error copied = copyFile(dir.at("new.bin"), dir.at("target.bin"));
  ASSERT_FALSE(copied) << copied.message;
  EXPECT_EQ(readFile(dir.at("target.bin")), "new bytes");
  // One report for the whole copy, not one per retry. The retry count depends on timing, so just a
  // lower bound is checked.
  ASSERT_EQ(patience.reported.size(), 1u);
  EXPECT_GE(patience.reported[0].second, 1);
}

TEST(BusyRetry, AFileHeldPastTheBudgetFailsWithTheLastErrorAndKeepsItsBytes) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX puts every file in place through a fresh file and a rename: nothing that another "
                  "process holds can stand in the way, so there is nothing to wait for";
#endif
  scratchDir dir;
  writeFile(dir.at("new.bin"), "new bytes");
  writeFile(dir.at("target.bin"), "old bytes");
  busyFile hold(dir.at("target.bin"));
  ASSERT_TRUE(hold.held());
  // No hook releases the file here, so it stays held until the budget runs out.
  shortPatience patience(300'000'000);
  const error copied = copyFile(dir.at("new.bin"), dir.at("target.bin"));
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied.busy) << copied.message;
  // Released before reading back, so that the hold cannot hinder the read.
  hold.release();
  EXPECT_EQ(readFile(dir.at("target.bin")), "old bytes");
  ASSERT_EQ(patience.reported.size(), 1u);
  EXPECT_GE(patience.reported[0].second, 1);
}

TEST(BusyRetry, OtherFailuresAreNotRetriedAndNothingIsReported) {
  scratchDir dir;
  shortPatience patience(60'000'000'000);
  // The source is missing, which waiting cannot cure. The budget is long, yet the error must come
  // back as not found, not busy, and without a report.
  const error missing = copyFile(dir.at("absent.bin"), dir.at("target.bin"));
  EXPECT_TRUE(missing.notFound);
  EXPECT_FALSE(missing.busy);
  EXPECT_TRUE(patience.reported.empty());
}

TEST(InstallLock, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
  scratchDir dir;
  const std::string path = dir.at("launcher_updater.lock");
  platform::fileLock first = platform::lockFile(path);
  ASSERT_FALSE(first.err) << first.err.message;
  ASSERT_FALSE(first.heldElsewhere);
  // Tried while the first handle is still open. A lock that is already taken is an expected
  // outcome, told by `heldElsewhere` with `err` left clear.
  const platform::fileLock second = platform::lockFile(path);
  EXPECT_TRUE(second.heldElsewhere);
  EXPECT_FALSE(second.err) << second.err.message;
  // Closing the handle is what gives the lock up; the test deletes no file before the third
  // attempt, which must then succeed.
  ASSERT_FALSE(platform::closeFile(first.handle));
  platform::fileLock third = platform::lockFile(path);
  EXPECT_FALSE(third.heldElsewhere);
  ASSERT_FALSE(third.err) << third.err.message;
  (void)platform::closeFile(third.handle);
  EXPECT_EQ(readFile(path), "");
}

}  // namespace
}  // namespace updater
