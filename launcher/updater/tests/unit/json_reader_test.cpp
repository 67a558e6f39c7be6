// The JSON reading rules, seen through the manifest parse: what makes a document invalid,
// how keys select members, and what absent, null, repeated and unknown keys do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "trust/manifest.h"

namespace updater {
namespace {

using namespace std::string_literals;

TEST(ManifestReading, RefusesDocumentsThatAreNotOneJsonObject) {
  struct row {
    const char* why;
    std::string text;
  };
  const row rows[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"byte-order mark before null", "\xEF\xBB\xBFnull"},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}"},
      {"NUL after the object", "{}\0"s},
      {"NUL after the object, then garbage", "{\"release\":\"a\"}\0{garbage"s},
      {"NUL before the object", "\0{}"s},
      {"NUL inside a text", "{\"release\":\"a\0b\"}"s},
      {"empty", ""},
      {"JSON white space only", " \r\n\t"},
      {"top-level array", "[]"},
      {"top-level array holding an object", "[{\"manifest_version\":1}]"},
      {"top-level number", "1"},
      {"top-level text", "\"{}\""},
      {"top-level flag", "true"},
      {"garbage after the object", "{} x"},
      {"a second object", "{}{}"},
      {"an object after null", "null {}"},
      {"no-break space after the object", "{}\xC2\xA0"},
      {"comment", "{} // note"},
      {"trailing comma", "{\"release\":\"a\",}"},
      {"single quotes", "{'release':'a'}"},
      {"unquoted key", "{release:\"a\"}"},
      {"unterminated object", "{\"release\":\"a\""},
      {"invalid UTF-8 in a text", "{\"release\":\"\xFF\"}"},
      {"lone surrogate escape", "{\"release\":\"\\ud800\"}"},
      {"number too large for any width", "{\"files\":[{\"size\":1e400}]}"},
  };
  for (const auto& r : rows) {
    const auto parsed = parseManifest(r.text);
    EXPECT_FALSE(parsed) << r.why;
    EXPECT_FALSE(parsed.err.message.empty()) << r.why;
  }
}

// A number written with a fraction or an exponent is refused for an integer member even when its
// value is whole, as with 1.0 or 1e2. A good first value does not excuse a bad repeat, and a null
// before the wrong value does not hide it.
TEST(ManifestReading, RefusesValuesOfTheWrongType) {
  const char* const rows[] = {
      R"({"manifest_version":"1"})",
      R"({"manifest_version":1.0})",
      R"({"manifest_version":1e2})",
      R"({"manifest_version":1E0})",
      R"({"manifest_version":true})",
      R"({"sequence":-0.0})",
      R"({"SEQUENCE":"7"})",
      R"({"release":5})",
      R"({"release":false})",
      R"({"release":{}})",
      R"({"release":["1.2"]})",
      R"({"release":"a","release":5})",
      R"({"security":[]})",
      R"({"security":"SHA-256"})",
      R"({"security":{"key_id":1}})",
      R"({"security":{"hash_algorithm":["SHA-256"]}})",
      R"({"files":{}})",
      R"({"files":"x"})",
      R"({"files":[5]})",
      R"({"files":["qel_vyn_core.exe"]})",
      R"({"files":[true]})",
      R"({"files":[[]]})",
      R"({"files":[{"size":"10"}]})",
      R"({"files":[{"size":10.0}]})",
      R"({"files":[{"enabled":"true"}]})",
      R"({"files":[{"enabled":1}]})",
      R"({"files":[{"id":7}]})",
      R"({"files":[{"target":{"name":"qel_vyn_core.exe"}}]})",
      R"({"files":[{"sha256":null,"source":true}]})",
  };
  for (const char* text : rows) EXPECT_FALSE(parseManifest(text)) << text;
}

// Null is the one top-level value besides an object that is accepted. It reads like an object
// without keys, so the parse succeeds and it is up to the caller to notice that nothing was
// filled.
TEST(ManifestReading, TopLevelNullLeavesEveryMemberEmpty) {
  for (const char* text : {"null", " \r\n\tnull\n"}) {
    const auto parsed = parseManifest(text);
    ASSERT_TRUE(parsed) << parsed.err.message;
    const manifest& m = parsed.value;
    EXPECT_EQ(m.ManifestVersion, 0);
    EXPECT_EQ(m.Sequence, 0);
    EXPECT_EQ(m.Release, "");
    EXPECT_EQ(m.Security.HashAlgorithm, "");
    EXPECT_EQ(m.Security.SignatureAlgorithm, "");
    EXPECT_EQ(m.Security.KeyID, "");
    EXPECT_TRUE(m.Files.empty());
  }
}

TEST(ManifestReading, KeysMatchExactlyOrUnderSimpleCaseFolding) {
  // U+017F LONG S folds to s and U+212A KELVIN SIGN to k, written raw and escaped.
  const std::string text =
      "{\"MANIFEST_VERSION\":1,\"\xC5\xBF"
      "equence\":5,\"Release\":\"r\","
      "\"\\u017Fecurity\":{\"Hash_Algorithm\":\"h\",\"SIGNATURE_ALGORITHM\":\"s\",\"\xE2\x84\xAA"
      "ey_id\":\"k\"},"
      "\"Files\":[{\"ID\":\"a\",\"Enabled\":true,\"\xC5\xBF"
      "OURCE\":\"src\",\"Target\":\"t\","
      "\"SHA256\":\"d\",\"\\u017Fize\":3}]}";
  const auto parsed = parseManifest(text);
  ASSERT_TRUE(parsed) << parsed.err.message;
  const manifest& m = parsed.value;
  EXPECT_EQ(m.ManifestVersion, 1);
  EXPECT_EQ(m.Sequence, 5);
  EXPECT_EQ(m.Release, "r");
  EXPECT_EQ(m.Security.HashAlgorithm, "h");
  EXPECT_EQ(m.Security.SignatureAlgorithm, "s");
  EXPECT_EQ(m.Security.KeyID, "k");
  ASSERT_EQ(m.Files.size(), 1u);
  EXPECT_EQ(m.Files[0].ID, "a");
  EXPECT_TRUE(m.Files[0].Enabled);
  EXPECT_EQ(m.Files[0].Source, "src");
  EXPECT_EQ(m.Files[0].Target, "t");
  EXPECT_EQ(m.Files[0].SHA256, "d");
  EXPECT_EQ(m.Files[0].Size, 3);
}

TEST(ManifestReading, KeysThatOnlyResembleAMemberAreSkipped) {
  // Each key is near a member's key but selects none: its value, of a type the member would
  // refuse, must be skipped without error and must fill nothing.
  const char* const keys[] = {
      "\\u0130d",    // U+0130 has no simple case folding (only a full and a Turkic one)
      "\\u0131d",    // U+0131 DOTLESS I does not fold to i
      "\\uFB01les",  // the fi ligature folds to "fi" only under full folding
      "size ",       // white space is part of the key
      " size",
      "si-ze",
      "sizes",
      "siz",
      "\\u0053\\u0130ZE",  // S, U+0130, Z, E
  };
  for (const char* key : keys) {
    const std::string text = std::string("{\"files\":[{\"") + key + "\":{\"x\":[1]},\"id\":\"kept\"}]}";
    const auto parsed = parseManifest(text);
    ASSERT_TRUE(parsed) << key << ": " << parsed.err.message;
    ASSERT_EQ(parsed.value.Files.size(), 1u) << key;
    EXPECT_EQ(parsed.value.Files[0].Size, 0) << key;
    EXPECT_EQ(parsed.value.Files[0].ID, "kept") << key;
  }
}

TEST(ManifestReading, UnknownKeysAreSkippedWithTheirValuesAtEveryLevel) {
  // The skipped values hold decoys: known keys with wrong types, a nested files array, and an
  // integer too large for 64 bits. None of them may raise an error or reach a member, because a
  // key counts only at its own level.
  const char* text = R"({
    "comment": {"files": [{"target": "evil.exe", "size": "huge"}], "deep": [1, [2, {"a": null}], {}]},
    "manifest_version": 1,
    "created": "2024-01-01", "count": 1.5, "flag": true, "nothing": null, "big": 99999999999999999999999,
    "security": {"note": {"key_id": ["x"]}, "key_id": "k1", "extra": [[], {}]},
    "files": [
      {"id": "a", "meta": {"size": "huge", "nested": [[[]]]}, "size": 4, "tags": ["x", 1, null]},
      {"id": "b", "files": [{"id": "inner"}]}
    ],
    "trailer": [{"files": []}]
  })";
  const auto parsed = parseManifest(text);
  ASSERT_TRUE(parsed) << parsed.err.message;
  const manifest& m = parsed.value;
  EXPECT_EQ(m.ManifestVersion, 1);
  EXPECT_EQ(m.Security.KeyID, "k1");
  // Two entries, so neither the files arrays under "comment" and "trailer" nor the one inside
  // entry b added to the list.
  ASSERT_EQ(m.Files.size(), 2u);
  EXPECT_EQ(m.Files[0].ID, "a");
  EXPECT_EQ(m.Files[0].Size, 4);
  // The entry has no target of its own, so the one under "comment" must not show up here.
  EXPECT_EQ(m.Files[0].Target, "");
  EXPECT_EQ(m.Files[1].ID, "b");
}

TEST(ManifestReading, DeepNestingIsSkippedUnderAnUnknownKeyAndRefusedUnderFiles) {
  // Deep enough that a reader making one nested call per bracket could run out of stack. The skip
  // has to cope with 200000 levels.
  const std::size_t depth = 200000;
  const std::string brackets = std::string(depth, '[') + std::string(depth, ']');
  const auto skipped = parseManifest("{\"padding\":" + brackets + ",\"sequence\":3}");
  ASSERT_TRUE(skipped) << skipped.err.message;
  // The key after the brackets is read, so the skip found the matching end.
  EXPECT_EQ(skipped.value.Sequence, 3);
  // Here the second bracket already opens an array where an entry should be, which is refused like
  // the "[[]]" row above.
  EXPECT_FALSE(parseManifest("{\"files\":" + brackets + "}"));
}

TEST(ManifestReading, AbsentKeysAndNullLeaveMembersAsTheyAre) {
  const auto empty =
      parseManifest(R"({"manifest_version":null,"sequence":null,"release":null,"security":null,"files":null})");
  ASSERT_TRUE(empty) << empty.err.message;
  EXPECT_EQ(empty.value.ManifestVersion, 0);
  EXPECT_EQ(empty.value.Sequence, 0);
  EXPECT_EQ(empty.value.Release, "");
  EXPECT_EQ(empty.value.Security.KeyID, "");
  EXPECT_TRUE(empty.value.Files.empty());

  // A later null does not undo an earlier value.
  const auto kept = parseManifest(R"({"release":"1.2","release":null,"sequence":9,"sequence":null,
      "security":{"key_id":"k"},"security":null,"files":[{"id":"a","size":5,"size":null,"enabled":true,"enabled":null}]})");
  ASSERT_TRUE(kept) << kept.err.message;
  EXPECT_EQ(kept.value.Release, "1.2");
  EXPECT_EQ(kept.value.Sequence, 9);
  EXPECT_EQ(kept.value.Security.KeyID, "k");
  ASSERT_EQ(kept.value.Files.size(), 1u);
  EXPECT_EQ(kept.value.Files[0].Size, 5);
  EXPECT_TRUE(kept.value.Files[0].Enabled);

  // An entry with every member null or absent is an empty (and so disabled) entry.
  const auto entry = parseManifest(
      R"({"files":[{"id":null,"enabled":null,"source":null,"target":null,"sha256":null,"size":null},{}]})");
  ASSERT_TRUE(entry) << entry.err.message;
  ASSERT_EQ(entry.value.Files.size(), 2u);
  for (const auto& f : entry.value.Files) {
    EXPECT_EQ(f.ID, "");
    EXPECT_FALSE(f.Enabled);
    EXPECT_EQ(f.Source, "");
    EXPECT_EQ(f.Target, "");
    EXPECT_EQ(f.SHA256, "");
    EXPECT_EQ(f.Size, 0);
  }
}

TEST(ManifestReading, NullElementsOfFilesAreEmptyEntries) {
  const auto parsed = parseManifest(R"({"files":[null,{"id":"x","enabled":true},null]})");
  ASSERT_TRUE(parsed) << parsed.err.message;
  const auto& files = parsed.value.Files;
  // Null elements keep their places: three elements give three entries, and x stays at index 1.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].ID, "");
  EXPECT_FALSE(files[0].Enabled);
  EXPECT_EQ(files[1].ID, "x");
  EXPECT_TRUE(files[1].Enabled);
  EXPECT_EQ(files[2].ID, "");
  EXPECT_FALSE(files[2].Enabled);
}

TEST(ManifestReading, IntegersMustBeWholeAndWithinTheirMembersWidth) {
  struct row {
    const char* number;
    bool accepted;
    std::int64_t value;
  };
  const row sequenceRows[] = {
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"-0", true, 0},
      {"0", true, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967297", false, 0},  // 2^32 + 1 must not wrap to 1
      {"9223372036854775807", false, 0},
      {"18446744073709551617", false, 0},
      {"1.5", false, 0},
      {"7.0", false, 0},
      {"7e0", false, 0},
      {"-0.0", false, 0},
  };
  for (const auto& r : sequenceRows) {
    const auto parsed = parseManifest(std::string("{\"sequence\":") + r.number + "}");
    EXPECT_EQ(static_cast<bool>(parsed), r.accepted) << "sequence " << r.number;
    if (parsed && r.accepted) {
      EXPECT_EQ(parsed.value.Sequence, r.value) << r.number;
    }
  }
  const row sizeRows[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"-0", true, 0},
      {"2147483648", true, 2147483648LL},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551615", false, 0},
      {"18446744073709551617", false, 0},  // 2^64 + 1 must not wrap to 1
      {"10.0", false, 0},
      {"1e2", false, 0},
      {"1E2", false, 0},
  };
  for (const auto& r : sizeRows) {
    const auto parsed = parseManifest(std::string("{\"files\":[{\"size\":") + r.number + "}]}");
    EXPECT_EQ(static_cast<bool>(parsed), r.accepted) << "size " << r.number;
    if (parsed && r.accepted) {
      ASSERT_EQ(parsed.value.Files.size(), 1u);
      EXPECT_EQ(parsed.value.Files[0].Size, r.value) << r.number;
    }
  }
  const auto version = parseManifest(R"({"manifest_version":-0})");
  ASSERT_TRUE(version) << version.err.message;
  EXPECT_EQ(version.value.ManifestVersion, 0);
}

// Keys that differ only in letter case count as repeats of one member. What a repeat does depends
// on the type: texts, numbers and flags take the last value, the security object is filled
// further, and files starts over.
TEST(ManifestReading, RepeatedKeysAreReadAgainIntoTheSameMember) {
  const auto parsed = parseManifest(R"({
    "release": "a", "RELEASE": "b",
    "sequence": 1, "sequence": 2,
    "security": {"hash_algorithm": "h", "key_id": "k1"}, "Security": {"key_id": "k2"},
    "files": [{"id": "1"}, {"id": "2"}],
    "files": [{"id": "3", "enabled": true, "enabled": false, "size": 1, "size": 9}]
  })");
  ASSERT_TRUE(parsed) << parsed.err.message;
  const manifest& m = parsed.value;
  EXPECT_EQ(m.Release, "b");
  EXPECT_EQ(m.Sequence, 2);
  EXPECT_EQ(m.Security.HashAlgorithm, "h");  // the two objects merge
  EXPECT_EQ(m.Security.KeyID, "k2");
  ASSERT_EQ(m.Files.size(), 1u);  // the later array replaces the earlier one
  EXPECT_EQ(m.Files[0].ID, "3");
  // A repeated false does replace true, whereas a repeated null would have left it standing.
  EXPECT_FALSE(m.Files[0].Enabled);
  EXPECT_EQ(m.Files[0].Size, 9);
}

// Files is the exception to the rule that a later null changes nothing: here null empties the
// list. Treating it like the other members would keep entry a.
TEST(ManifestReading, NullFilesAfterAnArrayLeavesNoEntries) {
  const auto parsed = parseManifest(R"({"files":[{"id":"a"}],"files":null})");
  ASSERT_TRUE(parsed) << parsed.err.message;
  EXPECT_TRUE(parsed.value.Files.empty());
}

TEST(ManifestReading, TextIsUnescapedAndNeverTrimmed) {
  const auto parsed =
      parseManifest(R"({"release":" 1.2 ","files":[{"id":"\u0041\n\"\\\/","target":"\t qel_vyn_core.exe\u00a0"}]})");
  ASSERT_TRUE(parsed) << parsed.err.message;
  EXPECT_EQ(parsed.value.Release, " 1.2 ");
  ASSERT_EQ(parsed.value.Files.size(), 1u);
  EXPECT_EQ(parsed.value.Files[0].ID, "A\n\"\\/");
  EXPECT_EQ(parsed.value.Files[0].Target, "\t qel_vyn_core.exe\xC2\xA0");
}

}  // namespace
}  // namespace updater
