// The stand-in launcher as a real process in a real install directory: what it records,
// which health marker it writes under each control mode, and that it stays up until told
// to stop.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher_platform/clock.h"
#include "launcher_platform/process.h"
#include "launcher_contract/install_layout.h"
#include "scratch.h"

namespace updater::tools_test {
namespace {

// Starts the launcher's executable in a fresh install folder and judges it from outside, by the
// files it leaves there and by whether its process is still running. The mode file has to be
// written before the start, the stop file after the checks on a launcher that stays up. Waiting is
// done by polling every 20 ms against a deadline on the steady clock, so a slow machine has up to
// 30 s before a check fails.
constexpr std::int64_t kMillisecond = 1'000'000;

std::string launcherPath() { return platform::joinPath({programDirectory(), UPDATER_TEST_LAUNCHER_NAME}); }

// Polls for the file for up to `milliseconds`; returns the milliseconds it took, or
// nothing when it did not appear.
std::optional<std::int64_t> waitForFile(const std::string& path, std::int64_t since, std::int64_t milliseconds) {
  const std::int64_t deadline = platform::steadyNowNanoseconds() + milliseconds * kMillisecond;
  for (;;) {
    // Looked for before the deadline is tested, so a file that is there already is found even with
    // no time left. The result counts from `since`, the start of the process, not from this call.
    if (fileExists(path)) return (platform::steadyNowNanoseconds() - since) / kMillisecond;
    if (platform::steadyNowNanoseconds() >= deadline) return std::nullopt;
    platform::sleepNanoseconds(20 * kMillisecond);
  }
}

TEST(TestLauncher, BehavesAsItsControlFileSays) {
  struct launcherCase {
    const char* name;
    const char* modeText;  // nullptr: no control file
    std::vector<std::string> arguments;
    const char* marker;  // expected marker contents; nullptr: no marker
    std::int64_t earliestMarkerMs;
    bool exitsAtOnce;
    bool reportsPid;
  };
  // The marker's path is made from the token, so a token split at its blanks on the way to the
  // child would not lead to the expected marker.
  const std::string token = "token with blanks 01";
  const std::vector<std::string> withToken = {"--update-health-token", token};
  const std::vector<launcherCase> cases = {
      {"no control file", nullptr, withToken, "OK\n", 0, false, true},
      {"confirm", "confirm\n", withToken, "OK\n", 0, false, true},
      {"confirm with CRLF", "confirm\r\n", withToken, "OK\n", 0, false, true},
      {"lowercase", "lowercase", withToken, "ok\n", 0, false, true},
      {"late", "late 700\n", withToken, "OK\n", 700, false, true},
      {"never", "never\n", withToken, nullptr, 0, false, true},
      {"exit", "exit\n", withToken, nullptr, 0, true, false},
      {"report-pid", "report-pid\n", withToken, "OK\n", 0, false, true},
      {"no arguments", nullptr, {}, nullptr, 0, false, true},
      {"other arguments", nullptr, {"--something", "else", ""}, nullptr, 0, false, true},
  };

  for (const launcherCase& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir install;
    const std::string runsFile = install / "test_launcher_runs.txt";
    const std::string markerFile = layoutOf(install.at()).healthMarker(token);
    const std::string pidFile = install / "test_launcher.pid";
    // An earlier line shows that the launcher appends: overwriting the file would fail the
    // comparison below.
    writeText(runsFile, "earlier start\n");
    if (c.modeText != nullptr) writeText(install / "test_launcher_mode.txt", c.modeText);

    const std::int64_t started = platform::steadyNowNanoseconds();
    auto process = platform::startProcess(launcherPath(), c.arguments, install.at());
    ASSERT_TRUE(process) << process.err.message;

    std::string expectedLine;
    for (std::size_t i = 0; i < c.arguments.size(); ++i) expectedLine += (i > 0 ? " " : "") + c.arguments[i];
    // The start is recorded before anything else.
    const std::int64_t recordDeadline = platform::steadyNowNanoseconds() + 30'000 * kMillisecond;
    while (readText(runsFile) == "earlier start\n" && platform::steadyNowNanoseconds() < recordDeadline) {
      platform::sleepNanoseconds(20 * kMillisecond);
    }
    EXPECT_EQ(readText(runsFile), "earlier start\n" + expectedLine + "\n");

    if (c.exitsAtOnce) {
      // Waiting first makes the absence of the files below final; a process still running could
      // create them later.
      platform::waitForExit(process.value);
      EXPECT_LT((platform::steadyNowNanoseconds() - started) / kMillisecond, 30'000);
      EXPECT_FALSE(fileExists(install / "updates"));
      EXPECT_FALSE(fileExists(pidFile));
      continue;
    }

    if (c.marker != nullptr) {
      const auto took = waitForFile(markerFile, started, 30'000);
      ASSERT_TRUE(took.has_value()) << "no marker " << markerFile;
      // 700 for "late 700" and 0 elsewhere: a lower bound measured from before the start, so a
      // slow start cannot break it.
      EXPECT_GE(*took, c.earliestMarkerMs);
      EXPECT_EQ(readText(markerFile), c.marker);
    } else {
      // Absence cannot be waited for, so the test grants one second in which a marker could turn
      // up.
      platform::sleepNanoseconds(1'000 * kMillisecond);
      EXPECT_FALSE(fileExists(markerFile));
    }

    if (c.reportsPid) {
      ASSERT_TRUE(waitForFile(pidFile, started, 30'000).has_value());
      const std::string pidText = readText(pidFile);
      ASSERT_FALSE(pidText.empty());
      // std::stoi throws on text that does not start with a number, so the digits are checked
      // before it.
      ASSERT_EQ(pidText.find_first_not_of("0123456789"), std::string::npos) << pidText;
      platform::waitHandle running;
      ASSERT_TRUE(platform::openProcessForWait(std::stoi(pidText), running));
      // Timing out is the good result here: the process outlived 300 ms. The wait after the stop
      // file expects the opposite.
      EXPECT_EQ(platform::waitOnProcess(running, 300).Outcome, platform::waitOutcome::timedOut)
          << "must stay up until told to stop";
      writeText(install / "test_launcher_stop", "");
      EXPECT_EQ(platform::waitOnProcess(running, 30'000).Outcome, platform::waitOutcome::ended)
          << "must stop when told";
      platform::closeWaitHandle(running);
    } else {
      writeText(install / "test_launcher_stop", "");
    }
    // The scratch folder is removed at the end of the pass, so the process has to be gone before
    // that.
    platform::waitForExit(process.value);
  }
}

// The two modes that end by themselves, as a crashing launcher and a launcher that
// confirms and leaves do: each with its exit code, the marker only where confirmed.
TEST(TestLauncher, EndsByItselfWithItsCodeWhereTold) {
  struct endingCase {
    const char* modeText;
    const char* marker;  // nullptr: none is written
    std::int64_t exitCode;
  };
  const std::string token = "t1";
  const endingCase cases[] = {
      {"exit 134\n", nullptr, 134},
      {"exit 0", nullptr, 0},
      {"confirm-and-exit\n", "OK\n", 0},
  };
  for (const endingCase& c : cases) {
    SCOPED_TRACE(c.modeText);
    scratchDir install;
    writeText(install / "test_launcher_mode.txt", c.modeText);
    auto process = platform::startProcess(launcherPath(), {"--update-health-token", token}, install.at());
    ASSERT_TRUE(process) << process.err.message;
    std::optional<std::int64_t> ended;
    const std::int64_t deadline = platform::steadyNowNanoseconds() + 30'000 * kMillisecond;
    // The optional is empty while the process runs and holds a value once it has ended. Exit code
    // 0 ends the loop too, as the test is for a value, not for a nonzero one.
    while (!(ended = platform::exitCodeIfEnded(process.value)) && platform::steadyNowNanoseconds() < deadline) {
      platform::sleepNanoseconds(20 * kMillisecond);
    }
    // If the deadline passes first, `ended` is still empty and differs from any expected code, so
    // a launcher that hangs fails here.
    EXPECT_EQ(ended, std::optional<std::int64_t>(c.exitCode));
    const std::string markerFile = layoutOf(install.at()).healthMarker(token);
    if (c.marker != nullptr) {
      EXPECT_EQ(readText(markerFile), c.marker);
    } else {
      EXPECT_FALSE(fileExists(markerFile));
    }
  }
}

}  // namespace
}  // namespace updater::tools_test
