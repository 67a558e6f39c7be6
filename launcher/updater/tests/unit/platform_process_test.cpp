// A launcher started in a group of its own: nothing that it starts escapes the group's end
// until allowLeavingGroup, and its exit code is there once it has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/process.h"
#include "support/child_process.h"
#include "support/helper_process.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using testing::appears;
using testing::exists;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

constexpr std::int64_t kEndingLimit = 60'000'000'000;

// After allowLeavingGroup a member may start a process outside the group on Windows (the
// job allows breakaway); POSIX has no such thing and ends every descendant.
#ifdef _WIN32
constexpr bool kGroupCanBeLeft = true;
#else
constexpr bool kGroupCanBeLeft = false;
#endif

// The helper in "escape" mode, in a group: once "go" exists in `dir`, it starts a
// grandchild the way a launcher starts a process that is to outlive it.
platform::processHandle startEscaping(const scratchDir& dir) {
  auto started =
      platform::startProcessInGroup(testing::programPath("platform_test_helper"), {"escape", dir.at()}, dir.at());
  EXPECT_FALSE(started.err) << started.err.message;
  EXPECT_FALSE(started.value.groupFailure) << started.value.groupFailure.message;
  return started.value.process;
}

// The grandchild's process identifier once it runs, or -1.
int grandchildOf(const scratchDir& dir) {
  if (!appears(dir.at("grandchild.pid"))) {
    ADD_FAILURE() << "no grandchild: "
                  << (exists(dir.at("escape-failed.txt")) ? readFile(dir.at("escape-failed.txt")) : "");
    return -1;
  }
  return std::atoi(readFile(dir.at("grandchild.pid")).c_str());
}

TEST(PlatformProcess, NothingThatTheGroupStartsOutlivesItsEnd) {
  scratchDir dir;
  writeFile(dir.at("go"), "");
  platform::processHandle launcher = startEscaping(dir);
  const int grandchild = grandchildOf(dir);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::processIsRunning(grandchild));

  EXPECT_TRUE(platform::terminateGroupAndWait(launcher, kEndingLimit));
  EXPECT_FALSE(testing::processIsRunning(grandchild));
  if (testing::processIsRunning(grandchild)) testing::killProcess(grandchild);
}

TEST(PlatformProcess, AllowLeavingGroupLetsAMemberStartAProcessOutsideIt) {
  scratchDir dir;
  platform::processHandle launcher = startEscaping(dir);
  platform::allowLeavingGroup(launcher);
  writeFile(dir.at("go"), "");
  const int grandchild = grandchildOf(dir);
  ASSERT_GT(grandchild, 0);

  EXPECT_TRUE(platform::terminateGroupAndWait(launcher, kEndingLimit));
  EXPECT_EQ(testing::processIsRunning(grandchild), kGroupCanBeLeft);
  if (testing::processIsRunning(grandchild)) testing::killProcess(grandchild);
}

TEST(PlatformProcess, TheExitCodeIsThereOnceTheProcessHasEnded) {
  for (const int code : {0, 7, 200}) {
    SCOPED_TRACE(code);
    scratchDir dir;
    auto started = platform::startProcessInGroup(testing::programPath("platform_test_helper"),
                                                 {"exit", std::to_string(code)}, dir.at());
    ASSERT_FALSE(started.err) << started.err.message;
    platform::processHandle process = started.value.process;
    std::optional<std::int64_t> ended = platform::exitCodeIfEnded(process);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ended = platform::exitCodeIfEnded(process);
    }
    EXPECT_EQ(ended, code);
    EXPECT_TRUE(platform::terminateGroupAndWait(process, kEndingLimit));
  }

  // Nothing while it runs.
  scratchDir dir;
  auto started = platform::startProcessInGroup(testing::programPath("platform_test_helper"),
                                               {"sleep", dir.at("sleeper.ready")}, dir.at());
  ASSERT_FALSE(started.err) << started.err.message;
  platform::processHandle sleeper = started.value.process;
  ASSERT_TRUE(appears(dir.at("sleeper.ready")));
  EXPECT_EQ(platform::exitCodeIfEnded(sleeper), std::nullopt);
  EXPECT_TRUE(platform::terminateGroupAndWait(sleeper, kEndingLimit));
}

// A folder that a program cannot be started in is refused before anything starts, with
// the path and the limit: Windows takes no working directory past 258 characters,
// whatever the long-path setting (and wine has been seen to abort on one).
TEST(PlatformProcess, AWorkingDirectoryTooLongToStartInIsRefusedBeforeTheStart) {
  scratchDir dir;
  std::string longest = dir.at("");
  while (longest.size() < 630) longest = platform::joinPath({longest, std::string(40, 'w')});
#ifdef _WIN32
  const std::string limit = "more than the 258 a working directory may have on Windows";
  std::string fits = platform::absolutePath(dir.at(""));
  fits = platform::joinPath({fits, std::string(258 - fits.size() - 1, 'f')});
  ASSERT_EQ(fits.size(), 258u);
  EXPECT_FALSE(platform::checkWorkingDirectory(fits));
  EXPECT_TRUE(platform::checkWorkingDirectory(fits + "f"));
  ASSERT_FALSE(platform::makeDirectories(longest, 0755));
#else
  const std::string limit = "a working directory may have";
  longest = std::string(1, '/') + std::string(PATH_MAX, 'w');
  EXPECT_FALSE(platform::checkWorkingDirectory(dir.at("")));
#endif
  const error refused = platform::checkWorkingDirectory(longest);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.message.find(longest), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find(limit), std::string::npos) << refused.message;

  const auto started = platform::startProcess(testing::programPath("platform_test_helper"), {}, longest);
  ASSERT_FALSE(started);
  EXPECT_NE(started.err.message.find(limit), std::string::npos) << started.err.message;
}

}  // namespace
}  // namespace updater
