// The freshness rules on their own: a signed pointer judged against the local clock, the
// server's time, the install's record of what it accepted and the installed sequence, and
// what accepting one changes in that record.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "freshness_rules.h"

namespace launcher_fetch::detail {
namespace {

using updater::releasePointer;
using updater::platform::wallTime;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

const wallTime kNow = updater::parseUtcTime("2026-06-01T12:00:00Z").value;

std::string at(std::int64_t offset) {
  wallTime moment = kNow;
  moment.unixSeconds += offset;
  return updater::formatUtcTime(moment);
}

// Sequence 5 of "stable", issued an hour ago and valid for 14 days.
releasePointer basePointer() {
  releasePointer pointer;
  pointer.PointerVersion = 1;
  pointer.Channel = "stable";
  pointer.Sequence = 5;
  pointer.Release = "5.0";
  pointer.Manifest = "5/manifest.json";
  pointer.ManifestSHA256 = std::string(64, 'a');
  pointer.IssuedAt = at(-kHour);
  pointer.ExpiresAt = at(-kHour + 14 * kDay);
  return pointer;
}

freshnessRecord recordOf(std::vector<channelFreshness> channels) {
  freshnessRecord record;
  record.Channels = std::move(channels);
  return record;
}

const std::string kURL = "https://downloads.example.org/launcher/stable/latest.json";

TEST(FreshnessRules, EachRuleRefusesWhatItMustAndNothingElse) {
  struct ruleCase {
    const char* what;
    std::function<void(releasePointer&)> change;
    freshnessRecord record;
    std::int32_t installed;
    std::optional<std::int64_t> serverOffset;  // the server's Date, from now; none: no Date
    freshnessVerdict verdict;
    std::string says;       // a part of the message
    std::string neverSays;  // empty: no such check
  };
  const auto issued = [](std::int64_t offset, std::int64_t valid) {
    return [=](releasePointer& p) {
      p.IssuedAt = at(offset);
      p.ExpiresAt = at(offset + valid);
    };
  };
  const auto none = [](releasePointer&) {};
  const std::vector<ruleCase> cases = {
      {"a current pointer, nothing remembered", none, {}, 0, 0, freshnessVerdict::fresh, "", ""},
      {"the same pointer as the one remembered", none, recordOf({{"stable", 5, at(-kHour), false}}), 5, 0,
       freshnessVerdict::fresh, "", ""},
      {"another channel remembered higher", none, recordOf({{"beta", 9, at(-kHour / 2), false}}), 0, 0,
       freshnessVerdict::fresh, "", ""},

      // Issued ahead of the local time.
      {"issued 23 hours ahead: within the skew",
       issued(23 * kHour, 14 * kDay),
       {},
       0,
       0,
       freshnessVerdict::fresh,
       "",
       ""},
      {"issued 4 years ahead, the server's time agrees with ours",
       issued(4 * 365 * kDay, 14 * kDay),
       {},
       0,
       0,
       freshnessVerdict::issuedInFuture,
       "the pointer at " + kURL + " was issued at " + at(4 * 365 * kDay) +
           ", more than 1 day after this computer's time 2026-06-01T12:00:00Z: it is not valid yet",
       "clock"},
      {"issued 25 hours ahead, no server time",
       issued(25 * kHour, 14 * kDay),
       {},
       0,
       std::nullopt,
       freshnessVerdict::issuedInFuture,
       "it is not valid yet; the clock may be wrong",
       ""},
      {"a clock 20 days behind: the server is where the pointer is",
       issued(20 * kDay, 14 * kDay),
       {},
       0,
       20 * kDay,
       freshnessVerdict::issuedInFuture,
       "it is not valid yet; the clock may be wrong: the server's time is " + at(20 * kDay),
       ""},

      // Below what was accepted before, whatever the expiry.
      {"a lower sequence than remembered", none, recordOf({{"stable", 6, at(-2 * kHour), false}}), 0, 0,
       freshnessVerdict::replayed,
       "replayed pointer: the pointer at " + kURL + " names sequence 5 issued at " + at(-kHour) +
           ", older than the pointer of sequence 6 issued at " + at(-2 * kHour) +
           ", which this install accepted from the channel \"stable\" before",
       ""},
      {"the same sequence issued before the one remembered", none, recordOf({{"stable", 5, at(-kHour / 2), false}}), 0,
       0, freshnessVerdict::replayed, "replayed pointer: ", ""},
      {"a lower sequence, long expired: still a replay", issued(-400 * kDay, 14 * kDay),
       recordOf({{"stable", 6, at(-2 * kHour), false}}), 0, 0, freshnessVerdict::replayed, "replayed pointer: ", ""},
      {"a lower sequence on a channel entered by a switch", none, recordOf({{"stable", 6, at(-2 * kHour), true}}), 9, 0,
       freshnessVerdict::replayed, "replayed pointer: ", ""},

      // Past its expiry, or past the longest validity believed.
      {"expired 23 hours ago: within the skew",
       issued(-15 * kDay, 14 * kDay + kDay - 23 * kHour),
       {},
       0,
       0,
       freshnessVerdict::fresh,
       "",
       ""},
      {"expired 25 hours ago, the server's time agrees with ours",
       issued(-15 * kDay - kHour, 14 * kDay),
       {},
       0,
       0,
       freshnessVerdict::expired,
       "the pointer at " + kURL + " expired at " + at(-kDay - kHour) +
           ": the feed is stale, or an old pointer is being served",
       "clock"},
      {"expired 25 hours ago, no server time",
       issued(-15 * kDay - kHour, 14 * kDay),
       {},
       0,
       std::nullopt,
       freshnessVerdict::expired,
       ": the feed is stale, or an old pointer is being served; or the clock may be wrong: it says "
       "2026-06-01T12:00:00Z, past every time this install has seen (the latest: " +
           at(-15 * kDay - kHour) + ")",
       ""},
      {"a clock 20 days ahead: the server is 20 days behind it",
       issued(-21 * kDay, 14 * kDay),
       {},
       0,
       -20 * kDay,
       freshnessVerdict::expired,
       "; or the clock may be wrong: it says 2026-06-01T12:00:00Z, past every time this install "
       "has seen (the latest: " +
           at(-20 * kDay) + ")",
       ""},
      {"expired, but the record has seen a later time than ours", issued(-15 * kDay - kHour, 14 * kDay),
       recordOf({{"beta", 3, at(2 * kHour), false}}), 0, std::nullopt, freshnessVerdict::expired,
       "an old pointer is being served", "clock"},
      {"valid for 10 years, issued now", issued(0, 3650 * kDay), {}, 0, 0, freshnessVerdict::fresh, "", ""},
      {"valid for 10 years, issued 30 days and 23 hours ago: within the skew",
       issued(-31 * kDay + kHour, 3650 * kDay),
       {},
       0,
       0,
       freshnessVerdict::fresh,
       "",
       ""},
      {"valid for 10 years, issued 31 days and an hour ago",
       issued(-31 * kDay - kHour, 3650 * kDay),
       {},
       0,
       0,
       freshnessVerdict::expired,
       "the pointer at " + kURL + " was issued at " + at(-31 * kDay - kHour) +
           ", and a pointer is believed for 30 days at most, whatever its expiry (" +
           at(-31 * kDay - kHour + 3650 * kDay) + ") says: the feed is stale, or an old pointer is being served",
       "clock"},

      // Below the installed release.
      {"below the installed sequence",
       none,
       {},
       9,
       0,
       freshnessVerdict::belowInstalled,
       "the pointer at " + kURL + " names sequence 5, below the installed sequence 9: an old pointer is being served",
       ""},
      {"below the installed sequence, the channel entered by a switch", none, recordOf({{"stable", 0, "", true}}), 9, 0,
       freshnessVerdict::behindInstall, "", ""},
      {"below the installed sequence on a switched channel, as remembered", none,
       recordOf({{"stable", 5, at(-kHour), true}}), 9, 0, freshnessVerdict::behindInstall, "", ""},
      {"a switched channel that has caught up", none, recordOf({{"stable", 4, at(-kDay), true}}), 5, 0,
       freshnessVerdict::fresh, "", ""},
  };
  for (const ruleCase& c : cases) {
    SCOPED_TRACE(c.what);
    releasePointer pointer = basePointer();
    c.change(pointer);
    ASSERT_FALSE(updater::validatePointer(pointer)) << updater::validatePointer(pointer).message;
    pointerSighting seen;
    seen.Pointer = &pointer;
    seen.PointerURL = kURL;
    seen.InstalledSequence = c.installed;
    seen.Now = kNow;
    seen.ServerTime = c.serverOffset ? kNow.unixSeconds + *c.serverOffset : -1;
    const freshnessJudgement judged = judgeFreshness(seen, c.record, freshnessLimits{});
    EXPECT_EQ(judged.Verdict, c.verdict) << judged.Message;
    EXPECT_NE(judged.Message.find(c.says), std::string::npos) << judged.Message;
    if (!c.neverSays.empty()) {
      EXPECT_EQ(judged.Message.find(c.neverSays), std::string::npos) << judged.Message;
    }
    const bool believed = c.verdict == freshnessVerdict::fresh || c.verdict == freshnessVerdict::behindInstall;
    EXPECT_EQ(judged.Message.empty(), believed) << judged.Message;
  }
}

TEST(FreshnessRules, TheLimitsAreTheCallersToSet) {
  releasePointer pointer = basePointer();
  pointer.IssuedAt = at(10);
  pointer.ExpiresAt = at(20);
  pointerSighting seen;
  seen.Pointer = &pointer;
  seen.PointerURL = kURL;
  seen.Now = kNow;
  freshnessLimits strict;
  strict.FutureSkew = std::chrono::seconds(5);
  EXPECT_EQ(judgeFreshness(seen, {}, strict).Verdict, freshnessVerdict::issuedInFuture);
  EXPECT_NE(judgeFreshness(seen, {}, strict).Message.find("more than 5 seconds after"), std::string::npos);
  strict.FutureSkew = std::chrono::seconds(10);
  EXPECT_EQ(judgeFreshness(seen, {}, strict).Verdict, freshnessVerdict::fresh);

  // Expired 30 s ago: refused with no skew, believed with a minute of it.
  pointer.IssuedAt = at(-100);
  pointer.ExpiresAt = at(-30);
  strict.ExpirySkew = std::chrono::seconds(0);
  EXPECT_EQ(judgeFreshness(seen, {}, strict).Verdict, freshnessVerdict::expired);
  strict.ExpirySkew = std::chrono::minutes(1);
  EXPECT_EQ(judgeFreshness(seen, {}, strict).Verdict, freshnessVerdict::fresh);
  strict.MaximumValidity = std::chrono::seconds(20);
  strict.ExpirySkew = std::chrono::seconds(0);
  EXPECT_NE(judgeFreshness(seen, {}, strict).Message.find("believed for 20 seconds at most"), std::string::npos);
}

TEST(FreshnessRules, AnAcceptedPointerRaisesItsChannelAndEndsASwitchOnceCaughtUp) {
  struct rememberCase {
    const char* what;
    freshnessRecord before;
    std::int32_t sequence;
    std::int64_t issuedOffset;
    std::int32_t installed;
    bool changed;
    channelFreshness after;
  };
  const std::vector<rememberCase> cases = {
      {"a first pointer", {}, 5, -kHour, 0, true, {"stable", 5, at(-kHour), false}},
      {"the same pointer again",
       recordOf({{"stable", 5, at(-kHour), false}}),
       5,
       -kHour,
       0,
       false,
       {"stable", 5, at(-kHour), false}},
      {"the same release, refreshed",
       recordOf({{"stable", 5, at(-kHour), false}}),
       5,
       0,
       0,
       true,
       {"stable", 5, at(0), false}},
      {"a higher sequence", recordOf({{"stable", 5, at(-kHour), false}}), 7, 0, 5, true, {"stable", 7, at(0), false}},
      {"a switched channel still behind the install",
       recordOf({{"stable", 0, "", true}}),
       5,
       -kHour,
       9,
       true,
       {"stable", 5, at(-kHour), true}},
      {"a switched channel that reached the install",
       recordOf({{"stable", 5, at(-kHour), true}}),
       9,
       0,
       9,
       true,
       {"stable", 9, at(0), false}},
  };
  for (const rememberCase& c : cases) {
    SCOPED_TRACE(c.what);
    freshnessRecord record = c.before;
    record.Channels.push_back({"beta", 3, at(-kDay), false});
    releasePointer pointer = basePointer();
    pointer.Sequence = c.sequence;
    pointer.IssuedAt = at(c.issuedOffset);
    EXPECT_EQ(rememberPointer(record, pointer, c.installed), c.changed);
    const channelFreshness* stable = record.find("stable");
    ASSERT_NE(stable, nullptr);
    EXPECT_EQ(stable->Sequence, c.after.Sequence);
    EXPECT_EQ(stable->IssuedAt, c.after.IssuedAt);
    EXPECT_EQ(stable->EnteredBySwitch, c.after.EnteredBySwitch);
    // Another channel's memory is never touched.
    const channelFreshness* beta = record.find("beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->Sequence, 3);
  }
}

TEST(FreshnessRules, LimitsAreNamedInWholeUnits) {
  EXPECT_EQ(durationText(30 * kDay), "30 days");
  EXPECT_EQ(durationText(kDay), "1 day");
  EXPECT_EQ(durationText(36 * kHour), "36 hours");
  EXPECT_EQ(durationText(90), "90 seconds");
  EXPECT_EQ(durationText(120), "2 minutes");
  EXPECT_EQ(durationText(0), "0 seconds");
}

}  // namespace
}  // namespace launcher_fetch::detail
