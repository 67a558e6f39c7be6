// A staged roll-out as an install decides it: the bucket of its id under a release's salt,
// the share of the schedule in force at a moment, and the verdict for an install; and the
// pointer's roll-out members and their rules.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "trust/release_pointer.h"
#include "trust/rollout.h"

namespace updater {
namespace {

platform::wallTime at(const char* text) { return parseUtcTime(text).value; }

// The bucket is the first 4 bytes of SHA-256(salt's 8 bytes || id's 16 bytes), big-endian,
// modulo 10000. The digests were worked out apart from this code (Python's hashlib); the
// last column is what a reader that hashed the salt's 16 characters instead would get.
TEST(RolloutBucket, FirstFourBytesOfTheDigestOfSaltAndIdModuloTenThousand) {
  struct bucketCase {
    const char* salt;
    const char* id;
    std::uint32_t bucket;
    std::uint32_t ifSaltWereText;
  };
  // Buckets run from 0 to 9999, so one bucket is a hundredth of a percent. The numbers are fixed
  // because another byte order or salt form would move an id to another bucket.
  const bucketCase cases[] = {
      // SHA-256 begins 9d908ecf: 2643496655 % 10000
      {"0000000000000000", "00000000000000000000000000000000", 6655, 2846},
      // 69b29526: 1773311270
      {"3f9a0c41d2e87b65", "0123456789abcdef0123456789abcdef", 1270, 6749},
      // 44a5f789: 1151727497
      {"ffffffffffffffff", "ffffffffffffffffffffffffffffffff", 7497, 4607},
      // the same salt, another id; 8762e453: 2271405139
      {"3f9a0c41d2e87b65", "fedcba9876543210fedcba9876543210", 5139, 5024},
      // the same id, another salt; 6446545a: 1682330714
      {"a1b2c3d4e5f60718", "0123456789abcdef0123456789abcdef", 714, 2532},
  };
  for (const bucketCase& c : cases) {
    auto bucket = rolloutBucket(c.salt, c.id);
    ASSERT_TRUE(bucket) << bucket.err.message;
    EXPECT_EQ(bucket.value, c.bucket) << c.salt << " " << c.id;
    EXPECT_NE(bucket.value, c.ifSaltWereText) << "the salt is hashed as its 8 bytes";
  }
  // Salt and id must be lower-case hex of exactly 16 and 32 digits: capitals, a digit too few and
  // the letter g each give an error, and nothing is folded or padded into shape.
  for (const auto& [salt, id] : std::initializer_list<std::pair<const char*, const char*>>{
           {"3F9A0C41D2E87B65", "0123456789abcdef0123456789abcdef"},
           {"3f9a0c41d2e87b6", "0123456789abcdef0123456789abcdef"},
           {"3f9a0c41d2e87b65", "0123456789ABCDEF0123456789abcdef"},
           {"3f9a0c41d2e87b65", "0123456789abcdef0123456789abcde"},
           {"3f9a0c41d2e87b65", "0123456789abcdef0123456789abcdeg"},
       }) {
    EXPECT_FALSE(rolloutBucket(salt, id)) << salt << " " << id;
  }
}

// A share of p percent takes in the buckets below p times 100: 1 takes 0 to 99, 10 takes 0 to 999,
// 50 takes 0 to 4999 and 100 takes them all. The expected shares and turns below rest on these
// stages, so a change here means working them out again.
pointerRollout schedule() {
  pointerRollout rollout;
  rollout.Salt = "3f9a0c41d2e87b65";
  rollout.Stages = {{"2026-12-16T12:00:00Z", 1},
                    {"2026-12-17T12:00:00Z", 10},
                    {"2026-12-19T12:00:00Z", 50},
                    {"2026-12-23T12:00:00Z", 100}};
  return rollout;
}

// The share in force is the last stage's whose time has come (0 before the first); an
// install's turn is the first later stage whose share takes its bucket in.
TEST(RolloutSchedule, TheLastStageWhoseTimeHasComeAndTheTurnOfEachBucket) {
  struct scheduleCase {
    const char* now;
    std::uint32_t bucket;
    std::int32_t share;
    const char* turn;  // "" when no later stage takes the bucket
  };
  // The rows sit close to the edges of time and bucket. At 2026-12-17T12:00:00Z the 10 percent
  // stage starts: bucket 999 is below 1000 and in, while bucket 1000 waits for the 50 percent
  // stage on 2026-12-19. A millisecond earlier the share is still 1, and bucket 999 has its turn
  // ahead.
  const scheduleCase cases[] = {
      {"2026-12-16T11:59:59Z", 0, 0, "2026-12-16T12:00:00Z"},
      {"2026-12-16T11:59:59Z", 99, 0, "2026-12-16T12:00:00Z"},
      {"2026-12-16T11:59:59Z", 100, 0, "2026-12-17T12:00:00Z"},
      {"2026-12-16T12:00:00Z", 99, 1, ""},  // in already: its turn has come
      {"2026-12-16T12:00:00Z", 100, 1, "2026-12-17T12:00:00Z"},
      {"2026-12-17T11:59:59.999Z", 999, 1, "2026-12-17T12:00:00Z"},
      {"2026-12-17T12:00:00Z", 999, 10, ""},
      {"2026-12-17T12:00:00Z", 1000, 10, "2026-12-19T12:00:00Z"},
      {"2026-12-20T00:00:00Z", 4999, 50, ""},
      {"2026-12-20T00:00:00Z", 5000, 50, "2026-12-23T12:00:00Z"},
      {"2026-12-20T00:00:00Z", 9999, 50, "2026-12-23T12:00:00Z"},
      {"2027-06-01T00:00:00Z", 9999, 100, ""},
  };
  const pointerRollout rollout = schedule();
  for (const scheduleCase& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " bucket " + std::to_string(c.bucket));
    EXPECT_EQ(shareInForce(rollout, at(c.now)), c.share);
    const auto turn = turnOfBucket(rollout, c.bucket, at(c.now));
    // turnOfBucket gives no value for a bucket that is already in, which the table writes as an
    // empty string. The share tells that case from a bucket that no stage takes.
    EXPECT_EQ(turn ? formatUtcTime(*turn) : std::string(), c.turn);
  }
  // A schedule that stops short of every install never brings the rest.
  pointerRollout partial = schedule();
  // With the 100 percent stage gone the widest share is 50, which takes buckets 0 to 4999. Bucket
  // 5000 is the first left out and gets no turn, though at the moment asked every remaining stage
  // still lies ahead.
  partial.Stages.pop_back();
  EXPECT_FALSE(turnOfBucket(partial, 5000, at("2026-12-16T00:00:00Z")));
}

// Halted and RequiredBelow keep their defaults here, and a test then sets the members it is about.
// The digest is 64 letters a, right in form only.
releasePointer rolledOut(std::int32_t sequence) {
  releasePointer pointer;
  pointer.PointerVersion = kRolloutPointerVersion;
  pointer.Channel = "stable";
  pointer.Sequence = sequence;
  pointer.Release = "2.0";
  pointer.Manifest = std::to_string(sequence) + "/manifest.json";
  pointer.ManifestSHA256 = std::string(64, 'a');
  pointer.IssuedAt = "2026-12-16T11:00:00Z";
  pointer.ExpiresAt = "2026-12-30T11:00:00Z";
  pointer.HasRollout = true;
  pointer.Rollout = schedule();
  return pointer;
}

// Halted before anything, then the floor, then the share.
TEST(RolloutDecision, HaltedThenTheRequiredFloorThenTheShare) {
  struct decisionCase {
    const char* what;
    bool halted;
    std::int32_t requiredBelow;
    std::int32_t installed;
    std::uint32_t bucket;
    rolloutVerdict verdict;
    bool required;
  };
  // The floor asks for installed below required_below: 5 is below 6 and must update whatever its
  // bucket, while 5 is not below 5 and waits for the share. Installed 0 is below a floor of 1. A
  // halt outranks both, so the halted row with floor 6 is neither taken nor marked required.
  const decisionCase cases[] = {
      {"in the share", false, 0, 5, 999, rolloutVerdict::take, false},
      {"at the share's edge", false, 0, 5, 1000, rolloutVerdict::notYet, false},
      {"far outside", false, 0, 5, 9999, rolloutVerdict::notYet, false},
      {"halted, in the share", true, 0, 5, 0, rolloutVerdict::halted, false},
      {"below the floor, outside the share", false, 6, 5, 9999, rolloutVerdict::take, true},
      {"at the floor, outside the share", false, 5, 5, 9999, rolloutVerdict::notYet, false},
      {"below the floor, halted", true, 6, 5, 9999, rolloutVerdict::halted, false},
      {"nothing installed yet, under a floor", false, 1, 0, 9999, rolloutVerdict::take, true},
  };
  for (const decisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    releasePointer pointer = rolledOut(7);
    pointer.Rollout.Halted = c.halted;
    pointer.RequiredBelow = c.requiredBelow;
    // The moment lies between the stages of 2026-12-17 and 2026-12-19, so the share is 10 percent
    // and the edge runs between buckets 999 and 1000.
    const rolloutDecision decided = decideRollout(pointer, c.installed, c.bucket, at("2026-12-18T00:00:00Z"));
    EXPECT_EQ(decided.Verdict, c.verdict);
    EXPECT_EQ(decided.Percent, 10);
    EXPECT_EQ(decided.Required, c.required);
    // A turn comes only with notYet: an install that may take the release has nothing to wait for,
    // and a halted roll-out gives no moment.
    EXPECT_EQ(decided.TurnAt.has_value(), c.verdict == rolloutVerdict::notYet);
  }
  // Without a roll-out, every install takes it.
  releasePointer plain = rolledOut(7);
  // The schedule stays in the pointer, and at this moment it would keep bucket 9999 out; the flag
  // alone decides whether it counts.
  plain.HasRollout = false;
  const rolloutDecision everyone = decideRollout(plain, 5, 9999, at("2026-12-18T00:00:00Z"));
  EXPECT_EQ(everyone.Verdict, rolloutVerdict::take);
  EXPECT_EQ(everyone.Percent, 100);
}

const std::string kRolledOutPointer =
    R"({"pointer_version": 2, "channel": "stable", "sequence": 7, "release": "1.2", "manifest": "7/manifest.json",
        "manifest_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "issued_at": "2024-05-01T13:45:10Z", "expires_at": "2024-05-15T13:45:10Z",
        "rollout": {"salt": "3f9a0c41d2e87b65",
                    "stages": [{"at": "2024-05-01T13:45:10Z", "percent": 1}, {"at": "2024-05-02T13:45:10Z", "percent": 100}],
                    "halted": false},
        "required_below": 4})";

// Two layers refuse a bad roll-out: parsePointer stops at members that are absent or of the wrong
// type, validatePointer at values that break a rule, such as shares that do not rise. The first
// table therefore changes the parsed struct, the second the JSON text.
TEST(RolloutPointer, ReadWithItsVersionAndEveryMemberWellFormed) {
  auto pointer = parsePointer(kRolledOutPointer);
  ASSERT_TRUE(pointer) << pointer.err.message;
  EXPECT_FALSE(validatePointer(pointer.value));
  EXPECT_TRUE(pointer.value.HasRollout);
  EXPECT_EQ(pointer.value.Rollout.Salt, "3f9a0c41d2e87b65");
  ASSERT_EQ(pointer.value.Rollout.Stages.size(), 2u);
  EXPECT_EQ(pointer.value.Rollout.Stages[1].At, "2024-05-02T13:45:10Z");
  EXPECT_EQ(pointer.value.Rollout.Stages[1].Percent, 100);
  EXPECT_FALSE(pointer.value.Rollout.Halted);
  EXPECT_EQ(pointer.value.RequiredBelow, 4);

  struct invalidCase {
    const char* what;
    std::function<void(releasePointer&)> change;
    const char* message;
  };
  // Resizing to 33 repeats the first stage, which also breaks the rising order; the expected
  // message shows that the count is what gets reported. The shares 101 and -1 keep the order, 1 to
  // 101 and -1 to 100, so only the range can refuse them. A floor of 8 is above the pointer's
  // sequence 7.
  const invalidCase cases[] = {
      {"a roll-out in a version 1 pointer", [](releasePointer& p) { p.PointerVersion = 1; },
       "a rollout or required_below needs pointer_version=2"},
      {"a floor in a version 1 pointer",
       [](releasePointer& p) {
         // With HasRollout off, the floor of 4 is the one version 2 member left, so it alone must
         // call for version 2.
         p.PointerVersion = 1;
         p.HasRollout = false;
       },
       "needs pointer_version=2"},
      {"version 2 without a roll-out", [](releasePointer& p) { p.HasRollout = false; },
       "pointer_version=2 without a rollout"},
      {"a salt in capitals", [](releasePointer& p) { p.Rollout.Salt = "3F9A0C41D2E87B65"; }, "salt is not 16"},
      {"a short salt", [](releasePointer& p) { p.Rollout.Salt = "3f9a0c41d2e87b6"; }, "salt is not 16"},
      {"no stages", [](releasePointer& p) { p.Rollout.Stages.clear(); }, "has 0 stages"},
      {"33 stages", [](releasePointer& p) { p.Rollout.Stages.resize(33, p.Rollout.Stages[0]); }, "has 33 stages"},
      {"two stages at one time", [](releasePointer& p) { p.Rollout.Stages[1].At = p.Rollout.Stages[0].At; },
       "do not rise in time and share"},
      {"a stage before the one before it", [](releasePointer& p) { p.Rollout.Stages[1].At = "2024-04-30T00:00:00Z"; },
       "do not rise in time and share"},
      {"a share that stays", [](releasePointer& p) { p.Rollout.Stages[1].Percent = 1; },
       "do not rise in time and share"},
      {"a share that falls",
       [](releasePointer& p) {
         p.Rollout.Stages[0].Percent = 100;
         p.Rollout.Stages[1].Percent = 50;
       },
       "do not rise in time and share"},
      {"a share above 100", [](releasePointer& p) { p.Rollout.Stages[1].Percent = 101; },
       "percent is not from 0 to 100"},
      {"a share below 0", [](releasePointer& p) { p.Rollout.Stages[0].Percent = -1; }, "percent is not from 0 to 100"},
      {"a stage time that is not UTC", [](releasePointer& p) { p.Rollout.Stages[0].At = "2024-05-01 13:45:10"; },
       "a rollout stage's at: "},
      {"a floor above the release", [](releasePointer& p) { p.RequiredBelow = 8; }, "required_below is not a sequence"},
  };
  for (const invalidCase& c : cases) {
    releasePointer changed = pointer.value;
    c.change(changed);
    const error e = validatePointer(changed);
    EXPECT_TRUE(e) << c.what;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.what << ": " << e.message;
  }

  // Every member of the roll-out must have a value, of its type.
  const auto with = [&](const std::string& from, const std::string& to) {
    // The searched piece must occur exactly, spaces included: find would otherwise give npos and
    // replace would throw std::out_of_range. A new layout of the pointer text has to be carried
    // into the strings below.
    std::string text = kRolledOutPointer;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string salt = "\"salt\": \"3f9a0c41d2e87b65\"";
  const std::string halted = "\"halted\": false";
  // A null salt counts as absent, and a missing halted is an error, not false, so a misspelt
  // member cannot pass for a running roll-out. A written required_below must be positive: 0 is
  // refused here, although 0 in the struct stands for no floor.
  for (const auto& [text, message] : std::initializer_list<std::pair<std::string, const char*>>{
           {with(salt, "\"pepper\": 1"), "the rollout has no salt"},
           {with(salt, "\"salt\": null"), "the rollout has no salt"},
           {with("\"stages\"", "\"steps\""), "the rollout has no stages"},
           {with(halted, "\"stopped\": true"), "does not say whether it is halted"},
           {with(halted, "\"halted\": \"no\""), "halted"},
           {with("\"percent\": 1}", "\"percent\": 1.5}"), "percent"},
           {with("\"required_below\": 4", "\"required_below\": 0"), "required_below is not a positive sequence"},
           {with("\"required_below\": 4", "\"required_below\": \"4\""), "required_below"},
       }) {
    auto parsed = parsePointer(text);
    EXPECT_FALSE(parsed) << text;
    EXPECT_NE(parsed.err.message.find(message), std::string::npos) << parsed.err.message;
  }
  // Without the roll-out's members the pointer would be one of version 1 again.
  auto plain = parsePointer(with("\"rollout\"", "\"rollout_old\""));
  // A member with an unknown name is passed over without an error, so the renamed roll-out is
  // caught only by the version rule in validatePointer.
  ASSERT_TRUE(plain) << plain.err.message;
  EXPECT_FALSE(plain.value.HasRollout);
  plain.value.RequiredBelow = 0;
  EXPECT_EQ(validatePointer(plain.value).message, "pointer_version=2 without a rollout");
}

}  // namespace
}  // namespace updater
