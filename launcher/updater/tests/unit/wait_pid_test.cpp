#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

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
  void waitUntilGone() const { testing::endsWithin(pid, 10s); }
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

#ifdef __linux__
// Makes pidfd_open fail with `code` in this process from now on, as a kernel before 5.3
// (ENOSYS) or a sandbox's seccomp profile (EPERM) does.
bool refuseProcessDescriptors(int code) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(code) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(WaitPid, WithoutProcessDescriptorsTheProcessIsStillWaitedFor) {
  for (const int code : {ENOSYS, EPERM}) {
    SCOPED_TRACE(code);
    helperProcess helper("report-pid");
    ASSERT_GT(helper.pid, 0);
    // The refusal goes into a child of ours, so that this process keeps its system calls.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!refuseProcessDescriptors(code) || ::syscall(SYS_pidfd_open, helper.pid, 0) != -1) ::_exit(10);
      const error running = waitPID(helper.pid, 300 * kMs);  // still there: a timeout, not "gone"
      if (running.message != "timeout waiting for PID " + std::to_string(helper.pid)) ::_exit(11);
      helper.stop();
      if (waitPID(helper.pid, 30'000 * kMs)) ::_exit(12);  // ended: the wait sees it
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no refusal, 11: counted as gone, 12: end not seen";
  }
}
#endif

}  // namespace
}  // namespace updater
