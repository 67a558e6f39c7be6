// The patch list's reader: its reading rules on real documents, every refusal of a
// malformed one, its limits, the window of a patch, and whether a list belongs to its
// release.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "trust/patch_list.h"

namespace updater {
namespace {

const std::string kManifestDigest(64, 'a');
const std::string kSource(64, 'b');
const std::string kPatch(64, 'c');
const std::string kResult(64, 'd');

// One entry as publish writes it, with `extra` members put first.
std::string entryText(int from, const std::string& file, const std::string& extra = "") {
  return "{" + extra + R"("from_sequence": )" + std::to_string(from) + R"(, "file": ")" + file +
         R"(", "source_sha256": ")" + kSource + R"(", "source_size": 1000, "patch_sha256": ")" + kPatch +
         R"(", "patch_size": 100, "result_sha256": ")" + kResult + R"(", "result_size": 1100})";
}

std::string listText(const std::string& patches, const std::string& head = R"("patches_version": 1, "sequence": 7, )") {
  return "{" + head + R"("manifest_sha256": ")" + kManifestDigest + R"(", "patches": [)" + patches + "]}\n";
}

const std::string kValid = listText(entryText(6, "qel_vyn_core.exe") + ", " + entryText(5, "qel_vyn_core.exe") + ", " +
                                    entryText(6, "qel_vyn_launcher.exe"));

TEST(PatchList, AValidListReadsIntoItsRecords) {
  auto read = readPatchList(kValid);
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_EQ(read.value.PatchesVersion, 1);
  EXPECT_EQ(read.value.Sequence, 7);
  EXPECT_EQ(read.value.ManifestSHA256, kManifestDigest);
  ASSERT_EQ(read.value.Patches.size(), 3u);
  const patchEntry& first = read.value.Patches[0];
  EXPECT_EQ(first.FromSequence, 6);
  EXPECT_EQ(first.File, "qel_vyn_core.exe");
  EXPECT_EQ(first.SourceSHA256, kSource);
  EXPECT_EQ(first.SourceSize, 1000);
  EXPECT_EQ(first.PatchSHA256, kPatch);
  EXPECT_EQ(first.PatchSize, 100);
  EXPECT_EQ(first.ResultSHA256, kResult);
  EXPECT_EQ(first.ResultSize, 1100);
  EXPECT_EQ(read.value.Patches[1].FromSequence, 5);
  EXPECT_EQ(read.value.Patches[2].File, "qel_vyn_launcher.exe");
}

// The manifest's reading rules hold here too: unknown members are skipped, keys match
// under case folding, a repeated key is read again, and no order is required.
TEST(PatchList, TheManifestsReadingRulesApply) {
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"no patches", listText("")},
      {"unknown members, also nested ones", listText(entryText(6, "a.exe", R"("comment": {"x": [1, {"y": null}]}, )"),
                                                     R"("note": "x", "patches_version": 1, "sequence": 7, )")},
      {"keys in another order",
       R"({"patches": [], "manifest_sha256": ")" + kManifestDigest + R"(", "sequence": 7, "patches_version": 1})"},
      {"keys in other letter cases", listText(entryText(6, "a.exe"), R"("PATCHES_VERSION": 1, "Sequence": 7, )")},
      {"a repeated key: the last value counts",
       listText("", R"("sequence": 99, "patches_version": 1, "sequence": 7, )")},
      {"a null member leaves the record as it is, then the key comes again",
       listText("", R"("sequence": null, "patches_version": 1, "sequence": 7, )")},
  };
  for (const auto& [what, text] : accepted) {
    auto read = readPatchList(text);
    EXPECT_TRUE(read) << what << ": " << read.err.message;
    EXPECT_EQ(read.value.Sequence, 7) << what;
  }
}

TEST(PatchList, EveryMalformedDocumentIsRefusedWithItsReason) {
  std::string many;
  for (int i = 1; i <= static_cast<int>(kPatchListEntryLimit) + 1; ++i) {
    if (!many.empty()) many += ", ";
    std::string name = std::to_string(i);
    name += ".exe";
    many += entryText(1, name);
  }
  struct malformed {
    const char* what;
    std::string text;
    const char* message;
  };
  const std::vector<malformed> cases = {
      {"a byte-order mark", "\xEF\xBB\xBF" + kValid, "byte-order mark"},
      {"a NUL byte", kValid.substr(0, 10) + std::string(1, '\0') + kValid.substr(10), "NUL byte"},
      {"not JSON", "patches", "syntax error"},
      {"an array", "[]", "not a JSON object"},
      {"a second document", kValid + "{}", "expected end of input"},
      {"cut short", kValid.substr(0, kValid.size() / 2), "syntax error"},
      {"null", "null", "unsupported patches_version=0"},
      {"an empty object", "{}", "unsupported patches_version=0"},
      {"version 2", listText("", R"("patches_version": 2, "sequence": 7, )"), "unsupported patches_version=2"},
      {"the version as text", listText("", R"("patches_version": "1", "sequence": 7, )"), "cannot read a string"},
      {"the version with a fraction", listText("", R"("patches_version": 1.0, "sequence": 7, )"),
       "cannot read number 1.0"},
      {"no sequence", listText("", R"("patches_version": 1, )"), "invalid sequence"},
      {"a sequence over 32 bits", listText("", R"("patches_version": 1, "sequence": 2147483648, )"),
       "cannot read number"},
      {"a manifest digest in capitals",
       R"({"patches_version": 1, "sequence": 7, "manifest_sha256": ")" + std::string(64, 'A') + R"(", "patches": []})",
       "manifest_sha256 is not"},
      {"no manifest digest", R"({"patches_version": 1, "sequence": 7, "patches": []})", "manifest_sha256 is not"},
      {"patches as an object", listText("").replace(listText("").find('['), 2, "{}"), "cannot read an object"},
      {"a patch that is a number", listText("1"), "cannot read a number as an element"},
      {"a patch that is an array", listText("[]"), "unexpected array inside"},
      {"a patch from sequence 0", listText(entryText(0, "a.exe")), "from_sequence is not"},
      {"a patch from its own sequence", listText(entryText(7, "a.exe")), "from_sequence is not"},
      {"a patch from a later sequence", listText(entryText(8, "a.exe")), "from_sequence is not"},
      {"a negative from_sequence", listText(entryText(-1, "a.exe")), "from_sequence is not"},
      {"a file in a folder", listText(entryText(6, "files/a.exe")), "file is not a plain file name"},
      {"a file that climbs", listText(entryText(6, "..")), "file is not a plain file name"},
      {"a file with a backslash", listText(entryText(6, "a\\\\b.exe")), "file is not a plain file name"},
      {"a device name", listText(entryText(6, "con")), "file is not a plain file name"},
      {"no file", listText(entryText(6, "")), "file is not a plain file name"},
      {"a source digest of 63 digits",
       listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find(kSource), 64, std::string(63, 'b'))),
       "source_sha256 is not"},
      {"a patch digest in capitals",
       listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find(kPatch), 64, std::string(64, 'C'))),
       "patch_sha256 is not"},
      {"a result digest that is not hexadecimal",
       listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find(kResult), 1, "g")), "result_sha256 is not"},
      {"a patch of zero bytes", listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find("100,"), 3, "0")),
       "a size is not above zero"},
      {"a negative source size", listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find("1000"), 4, "-1")),
       "a size is not above zero"},
      {"a size over 64 bits",
       listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find("1000"), 4, "9223372036854775808")),
       "cannot read number 9223372036854775808"},
      {"a size with an exponent", listText(entryText(6, "a.exe").replace(entryText(6, "a.exe").find("1000"), 4, "1e3")),
       "cannot read number 1e3"},
      {"source and result over 1 GiB together",
       listText(entryText(6, "a.exe")
                    .replace(entryText(6, "a.exe").find("1000"), 4, std::to_string((std::int64_t{1} << 30) - 1000))),
       "too large for a patch"},
      {"a missing member", listText(R"({"from_sequence": 6, "file": "a.exe"})"), "source_sha256 is not"},
      {"two patches of one file from one sequence", listText(entryText(6, "a.exe") + ", " + entryText(6, "a.exe")),
       "a second patch of that file"},
      {"the same, in other letter cases", listText(entryText(6, "a.exe") + ", " + entryText(6, "A.EXE")),
       "a second patch of that file"},
      {"more patches than the limit", listText(many), "257 patches, more than the limit of 256"},
      {"over the size limit", kValid + std::string(kPatchListSizeLimit.Bytes, ' '), "over the 256 KiB limit"},
  };
  for (const malformed& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = readPatchList(c.text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.err.message.find(c.message), std::string::npos) << read.err.message;
  }
  // The limit itself is still read.
  const std::string padded = kValid + std::string(kPatchListSizeLimit.Bytes - kValid.size(), ' ');
  EXPECT_TRUE(readPatchList(padded));
}

TEST(PatchList, AWindowHoldsTheSourceAndTheResultUpTo1GiB) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  const struct {
    std::int64_t source, result;
    int log;
  } cases[] = {
      {1, 1, 10},
      {512, 512, 10},
      {512, 513, 11},
      {1000, 1100, 12},
      {0, kGiB, 30},
      {kGiB / 2, kGiB / 2, 30},
      {kGiB / 2, kGiB / 2 + 1, 0},
      {1, kGiB, 0},
      {kGiB + 1, 0, 0},
      {-1, 10, 0},
      {10, -1, 0},
      {INT64_MAX, INT64_MAX, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(patchWindowLog(c.source, c.result), c.log) << c.source << " + " << c.result;
  }
  EXPECT_EQ(patchPath(6, "qel_vyn_core.exe"), "patches/6/qel_vyn_core.exe.zst");
}

TEST(PatchList, AListBelongsToTheReleaseWhoseFilesItGives) {
  manifest m;
  m.Sequence = 7;
  m.Files = {{"core", true, "files/qel_vyn_core.exe", "qel_vyn_core.exe", std::string(64, 'D'), 1100},
             {"old", false, "files/old.exe", "old.exe", kResult, 1100},
             {"launcher", true, "files/qel_vyn_launcher.exe", "qel_vyn_launcher.exe", kResult, 1100}};
  const patchList list = readPatchList(kValid).value;
  // The manifest's digest may be written in capitals.
  EXPECT_FALSE(checkPatchListFor(list, m, kManifestDigest));

  struct mismatch {
    const char* what;
    std::function<void(patchList&, manifest&, std::string&)> change;
    const char* message;
  };
  const std::vector<mismatch> cases = {
      {"another sequence", [](patchList&, manifest& r, std::string&) { r.Sequence = 8; }, "is for sequence 7, not 8"},
      {"another manifest", [](patchList&, manifest&, std::string& digest) { digest = std::string(64, 'e'); },
       "names another manifest"},
      {"a file the manifest lacks",
       [](patchList& l, manifest&, std::string&) { l.Patches[0].File = "vyninjector.exe"; },
       "has no enabled file of that name"},
      {"a disabled file", [](patchList& l, manifest&, std::string&) { l.Patches[0].File = "old.exe"; },
       "has no enabled file of that name"},
      {"another result size", [](patchList& l, manifest&, std::string&) { l.Patches[1].ResultSize = 1101; },
       "the result is not the manifest's file"},
      {"another result digest", [](patchList& l, manifest&, std::string&) { l.Patches[2].ResultSHA256[5] = 'e'; },
       "the result is not the manifest's file"},
  };
  for (const mismatch& c : cases) {
    SCOPED_TRACE(c.what);
    patchList changed = list;
    manifest release = m;
    std::string digest = kManifestDigest;
    c.change(changed, release, digest);
    const error e = checkPatchListFor(changed, release, digest);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
  }
}

}  // namespace
}  // namespace updater
