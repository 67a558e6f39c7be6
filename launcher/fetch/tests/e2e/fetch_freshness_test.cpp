// How far an install believes its channel, against nginx: an older pointer that has not
// expired is refused once a newer one was accepted, a pointer from the future and one
// believed too long are refused, and a switch to a channel that is behind the install
// keeps every memory. A clock that is off is played by the tests' own server, whose
// time (its Date header) is set apart from ours as a right clock would be.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "e2e/fetch_fixture.h"
#include "launcher_fetch/freshness.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "support/fault_server.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// The pointer files of a channel, to serve again later.
struct savedPointer {
  std::string json;
  std::string sig;
};
savedPointer save(const std::string& channelDir) {
  return {readFile(channelDir + "/latest.json"), readFile(channelDir + "/latest.sig")};
}
void serve(const std::string& channelDir, const savedPointer& pointer) {
  writeFile(channelDir + "/latest.json", pointer.json);
  writeFile(channelDir + "/latest.sig", pointer.sig);
}

class FetchFreshness : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};
  std::string install = work.at("install");

  std::string record() const {
    const std::string path = freshnessRecordPath(install);
    return exists(path) ? readFile(path) : "";
  }
};

TEST_F(FetchFreshness, AnOlderPointerThatHasNotExpiredIsAReplayOnceANewerOneWasAccepted) {
  webServer server("freshness_replay");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string channel = server.siteDir() + "/stable";
  keys.publish(server.siteDir(), "stable", 2);
  const savedPointer second = save(channel);
  auto first = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_TRUE(first) << first.err.message;
  EXPECT_EQ(first.value.Update.Sequence, 2);

  keys.publish(server.siteDir(), "stable", 3);
  auto newer = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_TRUE(newer) << newer.err.message;
  EXPECT_EQ(newer.value.Update.Sequence, 3);
  const std::string remembered = record();
  EXPECT_NE(remembered.find("\"sequence\": 3"), std::string::npos) << remembered;

  // Pointer 2 is signed and still within its 14 days; a server that serves it again
  // (a mirror that lags, or someone who would keep the install on release 2) is refused.
  const savedPointer third = save(channel);
  serve(channel, second);
  for (int installed : {1, 2}) {
    SCOPED_TRACE(installed);
    auto replayed = checkForUpdate(install, server.baseURL(), "stable", installed, quickOptions());
    EXPECT_FALSE(replayed);
    EXPECT_EQ(replayed.value.Answer, checkAnswer::replayedPointer);
    EXPECT_EQ(replayed.err.message.rfind("replayed pointer: the pointer at " + server.baseURL() +
                                             "/stable/latest.json names sequence 2 issued at ",
                                         0),
              0u)
        << replayed.err.message;
    EXPECT_NE(replayed.err.message.find(", older than the pointer of sequence 3 issued at "), std::string::npos)
        << replayed.err.message;
  }
  EXPECT_EQ(record(), remembered);

  // The same release signed again earlier than the one accepted is a replay too; the
  // current pointer is taken again as it was.
  serve(channel, third);
  updater::releasePointer older = readPointer(channel);
  older.IssuedAt = utcFromNow(-2 * kHour);
  writeSignedPointer(channel, older);
  auto earlier = checkForUpdate(install, server.baseURL(), "stable", 2, quickOptions());
  EXPECT_EQ(earlier.value.Answer, checkAnswer::replayedPointer) << earlier.err.message;
  serve(channel, third);
  auto again = checkForUpdate(install, server.baseURL(), "stable", 2, quickOptions());
  ASSERT_TRUE(again) << again.err.message;
  EXPECT_EQ(again.value.Answer, checkAnswer::updateAvailable);
  EXPECT_EQ(record(), remembered);
}

TEST_F(FetchFreshness, APointerFromTheFutureOrBelievedTooLongIsRefusedAndChangesNothing) {
  webServer server("freshness_times");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string channel = server.siteDir() + "/stable";
  keys.publish(server.siteDir(), "stable", 4);
  const updater::releasePointer published = readPointer(channel);

  struct timeCase {
    const char* what;
    std::int64_t issued;  // from now
    std::int64_t expires;
    checkAnswer answer;
    std::string says;
  };
  const std::vector<timeCase> cases = {
      {"issued 4 years ahead", 4 * 365 * kDay, 4 * 365 * kDay + 14 * kDay, checkAnswer::issuedInFuture,
       ", more than 1 day after this computer's time "},
      {"valid for 10 years, issued 40 days ago", -40 * kDay, 3650 * kDay, checkAnswer::expiredPointer,
       ", and a pointer is believed for 30 days at most, whatever its expiry ("},
      {"expired two days ago", -16 * kDay, -2 * kDay, checkAnswer::expiredPointer,
       ": the feed is stale, or an old pointer is being served"},
      // Accepted last: a refusal after it would be a replay.
      {"valid for 10 years, issued now", 0, 3650 * kDay, checkAnswer::updateAvailable, ""},
  };
  for (const timeCase& c : cases) {
    SCOPED_TRACE(c.what);
    updater::releasePointer pointer = published;
    pointer.IssuedAt = utcFromNow(c.issued);
    pointer.ExpiresAt = utcFromNow(c.expires);
    writeSignedPointer(channel, pointer);
    auto check = checkForUpdate(install, server.baseURL(), "stable", 0, quickOptions());
    EXPECT_EQ(check.value.Answer, c.answer) << check.err.message;
    if (c.says.empty()) {
      EXPECT_TRUE(check) << check.err.message;
      EXPECT_NE(record().find("\"issued_at\": \"" + pointer.IssuedAt + "\""), std::string::npos) << record();
    } else {
      EXPECT_NE(check.err.message.find(c.says), std::string::npos) << check.err.message;
      // nginx gives its time, which is ours: the clock is not suspected.
      EXPECT_EQ(check.err.message.find("clock may be wrong"), std::string::npos) << check.err.message;
      EXPECT_EQ(record(), "");
    }
  }
}

TEST_F(FetchFreshness, AClockThatIsOffIsToleratedWithinItsSkewAndNamedBeyondIt) {
  const std::string site = work.at("site");
  keys.publish(site, "stable", 5);
  const updater::releasePointer published = readPointer(site + "/stable");

  struct clockCase {
    const char* what;
    std::int64_t ourClockAhead;  // how far our clock is ahead of the right time (behind: negative)
    std::int64_t issuedBeforeRightTime;
    std::int64_t valid;
    checkAnswer answer;
    std::string says;
  };
  const std::vector<clockCase> cases = {
      {"20 days ahead", 20 * kDay, kDay, 14 * kDay, checkAnswer::expiredPointer,
       ": the feed is stale, or an old pointer is being served; or the clock may be wrong: it says "},
      {"20 days behind", -20 * kDay, kHour, 14 * kDay, checkAnswer::issuedInFuture,
       "it is not valid yet; the clock may be wrong: the server's time is "},
      {"12 hours ahead, the pointer just past its expiry by our clock", 12 * kHour, 2 * kHour, kHour + 30 * 60,
       checkAnswer::updateAvailable, ""},
      {"12 hours behind, the pointer just issued", -12 * kHour, 0, 14 * kDay, checkAnswer::updateAvailable, ""},
  };
  for (const clockCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The right time is ours less the clock's error; the pointer and the server go by it.
    const std::int64_t rightTime = -c.ourClockAhead;
    updater::releasePointer pointer = published;
    pointer.IssuedAt = utcFromNow(rightTime - c.issuedBeforeRightTime);
    pointer.ExpiresAt = utcFromNow(rightTime - c.issuedBeforeRightTime + c.valid);
    writeSignedPointer(site + "/stable", pointer);
    faultServer server([&](const faultRequest& request, int) {
      return withHeader(folderResponse(site, request), "Date: " + httpDateFromNow(rightTime));
    });
    const std::string caseInstall = work.at("install-" + std::to_string(&c - cases.data()));
    auto check = checkForUpdate(caseInstall, server.baseURL(), "stable", 0, quickOptions());
    server.stop();
    EXPECT_EQ(check.value.Answer, c.answer) << check.err.message;
    EXPECT_NE(check.err.message.find(c.says), std::string::npos) << check.err.message;
  }
}

TEST_F(FetchFreshness, ASwitchToAChannelBehindTheInstallIsNoUpdateUntilItPassesAndReplaysStayRefused) {
  webServer server("freshness_switch");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  keys.publish(site, "stable", 3);
  const savedPointer stable3 = save(site + "/stable");
  keys.publish(site, "beta", 5);

  // The install took 5 from beta.
  auto beta = checkForUpdate(install, server.baseURL(), "beta", 0, quickOptions());
  ASSERT_TRUE(beta) << beta.err.message;
  EXPECT_EQ(beta.value.Update.Sequence, 5);
  const int installed = 5;

  // Without a switch, stable's 3 looks like an old pointer.
  auto unswitched = checkForUpdate(install, server.baseURL(), "stable", installed, quickOptions());
  EXPECT_EQ(unswitched.value.Answer, checkAnswer::pointerBelowInstalled) << unswitched.err.message;

  ASSERT_FALSE(switchChannel(install, "stable"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto behind = checkForUpdate(install, server.baseURL(), "stable", installed, quickOptions());
    ASSERT_TRUE(behind) << behind.err.message;
    EXPECT_EQ(behind.value.Answer, checkAnswer::noUpdate);
    EXPECT_EQ(behind.value.Update.Sequence, 3);
  }
  // The channel moves on, still below the install: no update, and its old pointer is now
  // a replay.
  keys.publish(site, "stable", 4);
  auto four = checkForUpdate(install, server.baseURL(), "stable", installed, quickOptions());
  ASSERT_TRUE(four) << four.err.message;
  EXPECT_EQ(four.value.Answer, checkAnswer::noUpdate);
  EXPECT_EQ(four.value.Update.Sequence, 4);
  const savedPointer stable4 = save(site + "/stable");
  serve(site + "/stable", stable3);
  auto replayed = checkForUpdate(install, server.baseURL(), "stable", installed, quickOptions());
  EXPECT_EQ(replayed.value.Answer, checkAnswer::replayedPointer) << replayed.err.message;

  // Past the install: an update as any other, which the updater takes.
  keys.publish(site, "stable", 6);
  auto six = checkForUpdate(install, server.baseURL(), "stable", installed, quickOptions());
  ASSERT_TRUE(six) << six.err.message;
  EXPECT_EQ(six.value.Answer, checkAnswer::updateAvailable);
  auto staged = downloadRelease(install, six.value.Update, work.at("stage"), {}, nullptr, quickOptions());
  ASSERT_TRUE(staged) << staged.err.message;
  EXPECT_EQ(staged.value.Sequence, 6);

  // Once there, the channel is judged as usual again: below the install is an alarm.
  serve(site + "/stable", stable4);
  auto below = checkForUpdate(install, server.baseURL(), "stable", 6, quickOptions());
  EXPECT_EQ(below.value.Answer, checkAnswer::replayedPointer) << below.err.message;
  EXPECT_NE(record().find("\"entered_by_switch\": false"), std::string::npos) << record();
  // And beta's memory stayed where it was.
  EXPECT_NE(record().find("\"channel\": \"beta\",\n      \"sequence\": 5,"), std::string::npos) << record();
}

}  // namespace
}  // namespace launcher_fetch::testing
