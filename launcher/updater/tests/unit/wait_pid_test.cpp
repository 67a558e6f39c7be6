#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "process/wait_pid.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::scratchDir;
using testing::writeFile;

constexpr std::int64_t kMs = 1'000'000;

// A real test_launcher in its own working directory. In "report-pid" mode it stays up
// until the stop file appears; in "exit" mode it ends at once.
struct helperProcess {
  scratchDir dir;
  int pid = -1;

  explicit helperProcess(const std::string& mode) {
    writeFile(dir.at("test_launcher_mode.txt"), mode);
    pid = testing::startDetached(testing::programPath("test_launcher"), {}, dir.path.string());
  }
  ~helperProcess() {
    if (pid > 0 && testing::processIsRunning(pid)) testing::killProcess(pid);
  }
  void stop() const { writeFile(dir.at("test_launcher_stop"), ""); }
  void waitUntilGone() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (testing::processIsRunning(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
};

// Upper bounds on how long a wait took only tell "returned on its own" from "sat out a
// far longer limit": they leave a busy machine plenty of room.
constexpr auto kWellBeforeTheLimit = 8000ms;

struct timed {
  error result;
  std::chrono::milliseconds took;
};
timed timedWait(std::int32_t pid, std::int64_t limit) {
  const auto start = std::chrono::steady_clock::now();
  error e = waitPID(pid, limit);
  return {e, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(WaitPid, ReturnsWhenTheProcessEndsWithinTheLimit) {
  helperProcess helper("report-pid");
  ASSERT_GT(helper.pid, 0);
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    helper.stop();
  });
  const timed w = timedWait(helper.pid, 10'000 * kMs);
  stopper.join();
  EXPECT_FALSE(w.result) << w.result.message;
  EXPECT_GE(w.took, 150ms);
}

TEST(WaitPid, AProcessThatEndsAtOnceNeedsNoWait) {
  helperProcess helper("exit");
  ASSERT_GT(helper.pid, 0);
  const timed w = timedWait(helper.pid, 10'000 * kMs);
  EXPECT_FALSE(w.result) << w.result.message;
}

TEST(WaitPid, AProcessAlreadyGoneSucceedsAtOnce) {
  helperProcess helper("exit");
  ASSERT_GT(helper.pid, 0);
  helper.waitUntilGone();  // ended and reaped: the identifier names nothing now
  ASSERT_FALSE(testing::processIsRunning(helper.pid));
  const timed w = timedWait(helper.pid, 30'000 * kMs);
  EXPECT_FALSE(w.result) << w.result.message;
  EXPECT_LT(w.took, kWellBeforeTheLimit);
}

TEST(WaitPid, TimesOutOnAProcessThatOutlivesTheLimit) {
  helperProcess helper("report-pid");
  ASSERT_GT(helper.pid, 0);
  const timed w = timedWait(helper.pid, 300 * kMs);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.result.message, "timeout waiting for PID " + std::to_string(helper.pid));
  EXPECT_GE(w.took, 280ms);
  EXPECT_LT(w.took, kWellBeforeTheLimit);
  EXPECT_TRUE(testing::processIsRunning(helper.pid));  // waiting never ends the process
}

TEST(WaitPid, ALimitBelowOneMillisecondIsNoWaitAtAll) {
  helperProcess helper("report-pid");
  ASSERT_GT(helper.pid, 0);
  const timed w = timedWait(helper.pid, 999'999);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.result.message, "timeout waiting for PID " + std::to_string(helper.pid));
  EXPECT_LT(w.took, kWellBeforeTheLimit);
}

TEST(WaitPid, TheSamePidTwiceIsWaitedForTwice) {
  helperProcess helper("report-pid");
  ASSERT_GT(helper.pid, 0);
  EXPECT_TRUE(timedWait(helper.pid, 300 * kMs).result);  // still running
  helper.stop();
  const timed second = timedWait(helper.pid, 30'000 * kMs);
  EXPECT_FALSE(second.result) << second.result.message;
  const timed third = timedWait(helper.pid, 30'000 * kMs);  // ended: at once
  EXPECT_FALSE(third.result) << third.result.message;
  EXPECT_LT(third.took, kWellBeforeTheLimit);
}

TEST(WaitPid, NonPositivePidsSucceedWithoutWaiting) {
  for (const std::int32_t pid : {0, -1, -2147483647 - 1}) {
    const timed w = timedWait(pid, 30'000 * kMs);
    EXPECT_FALSE(w.result) << pid << ": " << w.result.message;
    EXPECT_LT(w.took, kWellBeforeTheLimit) << pid;
  }
}

}  // namespace
}  // namespace updater
