#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "launcher_platform/paths.h"
#include "launcher_contract/health_token.h"
#include "launcher_contract/install_layout.h"
#include "process/health.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::scratchDir;
using testing::writeFile;

constexpr std::int64_t kMs = 1'000'000;
// Upper bounds only tell "stopped at its deadline" from "went on far past it": they
// leave a busy machine plenty of room.
constexpr auto kFarPastTheDeadline = 8000ms;

struct timedResult {
  bool confirmed;
  std::chrono::milliseconds took;
};
timedResult timedWaitHealth(const std::string& marker, std::int64_t timeout) {
  const auto start = std::chrono::steady_clock::now();
  const bool confirmed = waitHealth(marker, timeout);
  return {confirmed, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(HealthMarker, IsTheTokenWithOkUnderLauncherHealth) {
  struct markerCase {
    std::string installDir, token, expected;  // expected with '/'
  };
  const markerCase cases[] = {
      {"inst", "abc123", "inst/updates/launcher_health/abc123.ok"},
      {"inst/", " tok en ", "inst/updates/launcher_health/ tok en .ok"},  // blanks kept
      {"", "t", "updates/launcher_health/t.ok"},                          // relative stays relative
  };
  for (const auto& c : cases) {
    std::string expected = c.expected;
    for (auto& ch : expected) {
      if (ch == '/') ch = platform::kPathSeparator;
    }
    EXPECT_EQ(healthMarkerPath(c.installDir, c.token), expected) << "[" << c.token << "]";
  }
}

TEST(WaitHealth, ConfirmsAtOnceWhenTheMarkerHoldsOkAnywhere) {
  scratchDir dir;
  const std::string marker = dir.at("t.ok");
  writeFile(marker, "status: healthy\r\nOK\r\n\x01\xFF");
  // Within 150 ms only the first read, made at once, can come before the deadline.
  EXPECT_TRUE(waitHealth(marker, 150 * kMs));
}

TEST(WaitHealth, OtherContentDoesNotConfirmAndTheWaitLastsTheTimeout) {
  struct contentCase {
    const char* name;
    std::optional<std::string> content;  // none: no marker file at all
    bool folder = false;                 // a folder stands at the marker's path
  };
  const contentCase cases[] = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"lower case", std::string("ok\n")},
      {"mixed case", std::string("Ok oK")},
      {"letters apart", std::string("O K")},
      {"UTF-16", std::string("O\0K\0", 4)},
      {"folder", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    const std::string marker = dir.at("t.ok");
    if (c.content) writeFile(marker, *c.content);
    if (c.folder) std::filesystem::create_directories(marker);
    const timedResult r = timedWaitHealth(marker, 300 * kMs);
    EXPECT_FALSE(r.confirmed);
    EXPECT_GE(r.took, 290ms);
    EXPECT_LT(r.took, kFarPastTheDeadline);
  }
}

TEST(WaitHealth, ConfirmsAMarkerWrittenLateWithinTheTimeout) {
  scratchDir dir;
  const std::string marker = layoutOf(dir.at("")).healthMarker("t");
  std::thread launcher([&] {
    std::this_thread::sleep_for(300ms);
    writeFile(marker, "OK");
  });
  const timedResult r = timedWaitHealth(marker, 2000 * kMs);
  launcher.join();
  EXPECT_TRUE(r.confirmed);
  EXPECT_GE(r.took, 290ms);  // found by one of the next polls, 200 ms apart
}

TEST(WaitHealth, NoTimeLeftMeansNoReadAndNoConfirmation) {
  scratchDir dir;
  const std::string marker = dir.at("t.ok");
  writeFile(marker, "OK");
  for (const std::int64_t timeout : {std::int64_t{0}, std::int64_t{-1}, -20'000 * kMs}) {
    const timedResult r = timedWaitHealth(marker, timeout);
    EXPECT_FALSE(r.confirmed) << timeout;
    EXPECT_LT(r.took, kFarPastTheDeadline) << timeout;
  }
}

// A launcher that has ended ends the wait: the marker is read once more (it may have
// been written just before the end) and that read decides, long before the timeout.
TEST(WaitHealth, ALauncherThatEndedEndsTheWaitAfterOneLastRead) {
  struct endCase {
    const char* name;
    int passesBeforeTheEnd;  // reads that find nothing while the launcher still runs
    bool writesBeforeItEnds;
    bool confirmed;
  };
  const endCase cases[] = {
      {"ended at once", 0, false, false},
      {"ended after three passes", 3, false, false},
      {"wrote the marker and ended", 1, true, true},
  };
  for (const endCase& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    const std::string marker = dir.at("t.ok");
    int asked = 0;
    const auto ended = [&] {
      if (asked++ < c.passesBeforeTheEnd) return false;
      if (c.writesBeforeItEnds) writeFile(marker, "OK");
      return true;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitHealth(marker, 20'000 * kMs, ended), c.confirmed);
    EXPECT_EQ(asked, c.passesBeforeTheEnd + 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the wait ran out instead";
  }
}

}  // namespace
}  // namespace updater
