// The channel pointer's reading rules: its UTC times, its members, its channel names.
#include <gtest/gtest.h>

#include <functional>

#include "trust/release_pointer.h"

namespace updater {
namespace {

// Each field has a fixed width, with a T between date and time and a closing Z. Looser forms are
// refused, not normalised: +00:00 names the same moment as Z and still fails.
TEST(ReleasePointer, UtcTimesReadOnlyInTheStateRecordsForm) {
  // The rows pin the calendar arithmetic. 2000-03-01 is 946684800, the start of 2000, plus 60 days
  // of 86400 seconds, so February 2000 must count 29 days; the .5 leaves the whole seconds alone.
  // 4294967296 is 2 to the power of 32, which a 32-bit count would wrap to 0.
  const std::pair<const char*, std::int64_t> accepted[] = {
      {"1970-01-01T00:00:00Z", 0},           {"2024-05-01T13:45:10Z", 1714571110}, {"2024-02-29T23:59:59Z", 1709251199},
      {"2000-03-01T00:00:00.5Z", 951868800}, {"2106-02-07T06:28:16Z", 4294967296},
  };
  for (const auto& [text, seconds] : accepted) {
    auto parsed = parseUtcTime(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.err.message;
    EXPECT_EQ(parsed.value.unixSeconds, seconds) << text;
  }
  // The fraction is padded on the right to nine digits: 1234567 becomes 123456700 nanoseconds.
  // Read as a plain number it would be a hundred times too small.
  EXPECT_EQ(parseUtcTime("2024-05-01T13:45:10.1234567Z").value.nanoseconds, 123456700);
  // 2023 has no February 29, hour 24 and second 60 are out of range, and 1969-12-31T23:59:59Z
  // would be second -1. A dot needs at least one digit after it, and ten digits are finer than a
  // nanosecond.
  for (const char* text :
       {"", "2024-05-01T13:45:10", "2024-05-01 13:45:10Z", "2024-05-01T13:45:10+00:00", "2023-02-29T00:00:00Z",
        "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T13:60:10Z",
        "2024-05-01T13:45:60Z", "1969-12-31T23:59:59Z", "2024-05-01T13:45:10.Z", "2024-05-01T13:45:10.1234567890Z",
        "2024-05-01T13:45:1xZ", "2024-5-01T13:45:10Z"}) {
    EXPECT_FALSE(parseUtcTime(text)) << text;
  }
  // What is written reads back.
  const platform::wallTime moment{1714571110, 0};
  EXPECT_EQ(formatUtcTime(moment), "2024-05-01T13:45:10Z");
  EXPECT_EQ(parseUtcTime(formatUtcTime(moment)).value.unixSeconds, moment.unixSeconds);
}

TEST(ReleasePointer, ChannelNamesArePlainFolderNames) {
  for (const std::string& name : {std::string("stable"), std::string("beta-2"), std::string("Early_Access"),
                                  std::string("v1.2"), std::string("0"), std::string(64, 'c')}) {
    EXPECT_TRUE(isPlainChannelName(name)) << name;
  }
  // Several of these would not name a folder of their own: . and .. lead elsewhere, slashes split
  // the name, nul and COM1 are Windows device names in any letter case, and a colon names a stream
  // on NTFS. The last is one character over the limit; 64 pass above.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string(".beta"), std::string("-beta"),
        std::string("beta."), std::string("a/b"), std::string("a\\b"), std::string("a b"), std::string("nul"),
        std::string("COM1"), std::string("stable:1"), std::string("caf\xC3\xA9"), std::string(65, 'c')}) {
    EXPECT_FALSE(isPlainChannelName(name)) << name;
  }
}

TEST(ReleasePointer, EveryMemberMustBeThereAndWellFormed) {
  const std::string valid =
      R"({"pointer_version": 1, "channel": "stable", "sequence": 7, "release": "1.2", "manifest": "7/manifest.json",
          "manifest_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          "issued_at": "2024-05-01T13:45:10Z", "expires_at": "2024-05-15T13:45:10Z"})";
  auto pointer = parsePointer(valid);
  ASSERT_TRUE(pointer) << pointer.err.message;
  // An error converts to true when it is set, so EXPECT_FALSE means the pointer passed. The cases
  // below rest on this: each spoils one member of a pointer known to be valid.
  EXPECT_FALSE(validatePointer(pointer.value));

  struct invalidCase {
    std::function<void(releasePointer&)> change;
    const char* message;
  };
  // Version 2 fails only for want of a roll-out, while 0 and 3 are unsupported. The manifest must
  // be a relative path whose last part is exactly manifest.json: 7/xmanifest.json ends in the same
  // letters and is still refused. Equal issue and expiry times are refused too.
  const invalidCase cases[] = {
      {[](releasePointer& p) { p.PointerVersion = 3; }, "unsupported pointer_version=3"},
      {[](releasePointer& p) { p.PointerVersion = 0; }, "unsupported pointer_version=0"},
      {[](releasePointer& p) { p.PointerVersion = 2; }, "pointer_version=2 without a rollout"},
      {[](releasePointer& p) { p.Channel = "../stable"; }, "channel is not a plain folder name"},
      {[](releasePointer& p) { p.Sequence = 0; }, "invalid sequence"},
      {[](releasePointer& p) { p.Release = "  "; }, "invalid release"},
      {[](releasePointer& p) { p.Manifest = "../7/manifest.json"; }, "manifest is not a path"},
      {[](releasePointer& p) { p.Manifest = "/7/manifest.json"; }, "manifest is not a path"},
      {[](releasePointer& p) { p.Manifest = "7/other.json"; }, "manifest is not a path"},
      {[](releasePointer& p) { p.Manifest = "7/xmanifest.json"; }, "manifest is not a path"},
      {[](releasePointer& p) { p.Manifest = "https://elsewhere.example/7/manifest.json"; }, "manifest is not a path"},
      {[](releasePointer& p) { p.ManifestSHA256[0] = 'A'; }, "manifest_sha256 is not"},
      {[](releasePointer& p) { p.IssuedAt.clear(); }, "issued_at: "},
      {[](releasePointer& p) { p.ExpiresAt = "tomorrow"; }, "expires_at: "},
      {[](releasePointer& p) { p.ExpiresAt = p.IssuedAt; }, "expires_at is not after issued_at"},
  };
  for (const invalidCase& c : cases) {
    releasePointer changed = pointer.value;
    c.change(changed);
    const error e = validatePointer(changed);
    EXPECT_TRUE(e) << c.message;
    // Checking the message shows that the intended rule refused the pointer, and not another one
    // that happened to run first.
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
  }
  // A sequence in quotes already fails in parsing, so validatePointer does not have to deal with
  // it.
  EXPECT_FALSE(parsePointer(R"({"sequence": "7"})"));

  // Expiry: from the moment written on.
  EXPECT_FALSE(pointerExpired(pointer.value, parseUtcTime("2024-05-15T13:45:09.999Z").value));
  EXPECT_TRUE(pointerExpired(pointer.value, parseUtcTime("2024-05-15T13:45:10Z").value));
}

// The bridges a pointer lists: read when present, and each a sequence up to the
// pointer's, in rising order, with the key id of the key that signed it.
TEST(ReleasePointer, BridgesAreListedByRisingSequenceWithTheirKeys) {
  // The second bridge has the pointer's own sequence, 7, so the upper bound is inclusive.
  const std::string withBridges =
      R"({"pointer_version": 1, "channel": "stable", "sequence": 7, "release": "1.2", "manifest": "7/manifest.json",
          "manifest_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          "issued_at": "2024-05-01T13:45:10Z", "expires_at": "2024-05-15T13:45:10Z",
          "bridges": [{"sequence": 3, "key_id": "282cdd9ad441c695"}, {"sequence": 7, "key_id": "11a33412269c127f"}]})";
  auto pointer = parsePointer(withBridges);
  ASSERT_TRUE(pointer) << pointer.err.message;
  EXPECT_FALSE(validatePointer(pointer.value));
  ASSERT_EQ(pointer.value.Bridges.size(), 2u);
  EXPECT_EQ(pointer.value.Bridges[0].Sequence, 3);
  EXPECT_EQ(pointer.value.Bridges[0].KeyID, "282cdd9ad441c695");
  EXPECT_EQ(bridgePointerPath(3), "bridges/3.json");
  EXPECT_EQ(bridgeSignaturePath(3), "bridges/3.sig");

  struct invalidCase {
    const char* name;
    std::function<void(releasePointer&)> change;
  };
  // Rising means strictly rising: 3 then 3 fails just as 7 then 3 does. Sequence 8 is one above
  // the pointer's 7, and the short key id has 15 hex digits where 16 are needed.
  const invalidCase cases[] = {
      {"a bridge above the pointer", [](releasePointer& p) { p.Bridges[1].Sequence = 8; }},
      {"out of order", [](releasePointer& p) { std::swap(p.Bridges[0], p.Bridges[1]); }},
      {"twice", [](releasePointer& p) { p.Bridges[1].Sequence = 3; }},
      {"sequence 0", [](releasePointer& p) { p.Bridges[0].Sequence = 0; }},
      {"a key id in capitals", [](releasePointer& p) { p.Bridges[0].KeyID = "282CDD9AD441C695"; }},
      {"a short key id", [](releasePointer& p) { p.Bridges[0].KeyID = "282cdd9ad441c69"; }},
  };
  for (const invalidCase& c : cases) {
    releasePointer changed = pointer.value;
    c.change(changed);
    const error e = validatePointer(changed);
    EXPECT_TRUE(e) << c.name;
    EXPECT_NE(e.message.find("bridge"), std::string::npos) << c.name << ": " << e.message;
  }
  EXPECT_FALSE(parsePointer(R"({"bridges": {"sequence": 3}})")) << "not an array";
}

}  // namespace
}  // namespace updater
