/*
 * Tests the record of the last update as it is written to disk and read back. One sample record
 * and its exact JSON text are shared by the tests, which cover the layout, the escaping of text,
 * replacing an earlier file by way of a ".tmp" neighbour, and failures that must leave earlier
 * data alone. The last tests read records back, both whole and damaged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_contract/last_update_record.h"
#include "launcher_contract/install_layout.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// Must stay in step with kSampleText, which spells out the same values as JSON.
updateState sampleState() {
  updateState s;
  s.UpdatedAt = "2024-05-01T13:45:10.1234567Z";
  s.Release = "1.2.3";
  s.Sequence = 42;
  s.RollbackDir = "C:\\QEL\\updates\\launcher_rollback\\20240501T134510.123456789Z";
  // The last target has blanks and mixed case on purpose: names are stored as given, neither
  // trimmed nor lower-cased.
  s.Items = {{"qel_vyn_launcher.exe", true},
             {"qel_vyn_core.exe", true},
             {"vyninjector.exe", false},
             {" QEL_VYN_Updater.EXE ", true}};
  return s;
}

// The full file, byte for byte: two blanks per level, LF line ends and a final line feed.
const char kSampleText[] =
    "{\n"
    "  \"updated_at\": \"2024-05-01T13:45:10.1234567Z\",\n"
    "  \"release\": \"1.2.3\",\n"
    "  \"sequence\": 42,\n"
    "  \"rollback_dir\": \"C:\\\\QEL\\\\updates\\\\launcher_rollback\\\\20240501T134510.123456789Z\",\n"
    "  \"items\": [\n"
    "    {\n"
    "      \"target\": \"qel_vyn_launcher.exe\",\n"
    "      \"existed\": true\n"
    "    },\n"
    "    {\n"
    "      \"target\": \"qel_vyn_core.exe\",\n"
    "      \"existed\": true\n"
    "    },\n"
    "    {\n"
    "      \"target\": \"vyninjector.exe\",\n"
    "      \"existed\": false\n"
    "    },\n"
    "    {\n"
    "      \"target\": \" QEL_VYN_Updater.EXE \",\n"
    "      \"existed\": true\n"
    "    }\n"
    "  ]\n"
    "}\n";

TEST(StateFile, EncodesTheRecordInTheIndentedLayout) { EXPECT_EQ(encodeState(sampleState()), kSampleText); }

TEST(StateFile, EncodesNegativeAndExtremeSequences) {
  updateState s = sampleState();
  // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so the minus sign
  // would apply to a constant of a wider type.
  s.Sequence = -2147483647 - 1;
  EXPECT_NE(encodeState(s).find("\n  \"sequence\": -2147483648,\n"), std::string::npos);
}

TEST(StateFile, EscapesTextValues) {
  struct escapeCase {
    std::string text;
    std::string json;
  };
  // Invalid UTF-8 is replaced byte by byte, so the valid "(" after a stray lead byte survives. The
  // literal with the line separator is split in two because the following "b" would otherwise be
  // read as another digit of the hex escape.
  const escapeCase cases[] = {
      {"plain 1.2.3", "\"plain 1.2.3\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"<b>&amp;</b>", "\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f/", "\"\x7f/\""},  // DEL and slash stay
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\""},  // line and paragraph separators
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // é € 😀 kept
      {"x\xFFy", "\"x\\ufffdy\""},                    // a byte that is never UTF-8
      {"\xC3(", "\"\\ufffd(\""},                      // lead byte without continuation
      {"end\xE2\x82", "\"end\\ufffd\\ufffd\""},       // cut-off sequence: one per byte
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong form
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
  };
  for (const auto& c : cases) {
    updateState s = sampleState();
    // The same text goes into a top-level field and into a nested one, so both places have to
    // escape alike.
    s.Release = c.text;
    s.Items[0].Target = c.text;
    const std::string encoded = encodeState(s);
    // The line feed, indentation and comma are part of the search, so a match covers the whole
    // line and not a piece of some longer value.
    EXPECT_NE(encoded.find("\n  \"release\": " + c.json + ",\n"), std::string::npos) << c.json << "\n" << encoded;
    EXPECT_NE(encoded.find("\n      \"target\": " + c.json + ",\n"), std::string::npos) << c.json;
  }
}

TEST(StateFile, WritesTheFileUnderMissingParentsWithNothingLeftBeside) {
  scratchDir dir;
  // Neither the install folder nor its parents exist yet, so writeState has to create them.
  const std::string path = layoutOf(dir.at("install")).LastUpdate;
  const error e = writeState(path, sampleState());
  ASSERT_FALSE(e) << e.message;
  const std::string written = readFile(path);
  EXPECT_EQ(written, kSampleText);
  // A CR here would mean the file was written in text mode on Windows.
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(StateFile, ReplacesALongerEarlierStateWhole) {
  scratchDir dir;
  const std::string path = dir.at("launcher_last_update.json");
  // Much longer than the new record, so overwriting in place without cutting the file would leave
  // a visible tail.
  writeFile(path, std::string(kSampleText) + std::string(4096, ' ') + "remnant of an older, longer record\n");
  // A leftover of this name must not block the write, and it must be gone afterwards.
  writeFile(path + ".tmp", "stale temporary file of an interrupted write");
  ASSERT_FALSE(writeState(path, sampleState()));
  EXPECT_EQ(readFile(path), kSampleText);
  EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(StateFile, FailuresLeaveTheEarlierRecordAsItWas) {
  const std::string statePath = "updates/launcher_last_update.json";
  struct faultCase {
    const char* name;
    std::string folderFile;  // a file inside a folder made where a file should be
    std::string plainFile;   // a plain file where a folder should be
    bool earlierRecord;      // a state file from an earlier update exists
  };
  // The first two rows put a folder with a file inside where a file is needed, so it cannot be
  // replaced as an empty folder might be. In the second the temporary file cannot be made, and the
  // earlier record must stay untouched. In the third "updates" is a plain file, so the parent
  // folder cannot be created.
  const faultCase cases[] = {
      {"folder at the state file's path", statePath + "/inside.txt", "", false},
      {"folder at the temporary file's path", statePath + ".tmp/inside.txt", "", true},
      {"file where the parent folder should be", "", "updates", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    const std::string path = dir.at(statePath);
    if (!c.folderFile.empty()) writeFile(dir.at(c.folderFile), "x");
    if (!c.plainFile.empty()) writeFile(dir.at(c.plainFile), "a plain file");
    if (c.earlierRecord) writeFile(path, "earlier record");

    const error e = writeState(path, sampleState());
    ASSERT_TRUE(e);
    // A failed write must not look like a missing record.
    EXPECT_FALSE(e.notFound) << e.message;
    if (c.earlierRecord) {
      EXPECT_EQ(readFile(path), "earlier record");
    }
    if (!c.folderFile.empty()) {
      // The obstacle has to survive too: writeState may not clear its way by deleting what it
      // finds.
      EXPECT_EQ(readFile(dir.at(c.folderFile)), "x");
    }
    if (!c.plainFile.empty()) {
      EXPECT_EQ(readFile(dir.at(c.plainFile)), "a plain file");
    }
  }
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

TEST(StateFile, WrittenRecordReadsBackUnchanged) {
  scratchDir dir;
  const std::string path = layoutOf(dir.at("")).LastUpdate;
  updateState state = sampleState();
  // Characters that the encoder escapes, so reading must turn the escapes back into the same
  // bytes.
  state.Release = "quote \" back \\ <&> \xE2\x80\xA8 end";
  ASSERT_FALSE(writeState(path, state));
  auto read = readState(path);
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_EQ(read.value.UpdatedAt, state.UpdatedAt);
  EXPECT_EQ(read.value.Release, state.Release);
  EXPECT_EQ(read.value.Sequence, state.Sequence);
  EXPECT_EQ(read.value.RollbackDir, state.RollbackDir);
  // Must be an ASSERT, since the loop below indexes both lists by the same count.
  ASSERT_EQ(read.value.Items.size(), state.Items.size());
  for (std::size_t i = 0; i < state.Items.size(); ++i) {
    EXPECT_EQ(read.value.Items[i].Target, state.Items[i].Target);
    EXPECT_EQ(read.value.Items[i].Existed, state.Items[i].Existed);
  }
}

TEST(StateFile, DamagedOrMissingRecordIsAnError) {
  const std::string whole = kSampleText;
  // The later rows are valid JSON but lack a needed field or hold the wrong type. A record without
  // a release or rollback directory is an error, not a record with empty fields.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"empty", ""},
      {"not JSON", "launcher_last_update"},
      {"sequence as text", "{\"release\": \"1\", \"sequence\": \"2\", \"rollback_dir\": \"r\"}"},
      {"no release", "{\"sequence\": 2, \"rollback_dir\": \"r\"}"},
      {"no rollback directory", "{\"release\": \"1\", \"sequence\": 2}"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no file is carried over from the one before.
    scratchDir dir;
    writeFile(dir.at("state.json"), c.content);
    EXPECT_FALSE(readState(dir.at("state.json"))) << c.name;
  }
  scratchDir dir;
  const auto missing = readState(dir.at("none.json"));
  EXPECT_FALSE(missing);
  // Separates "no record yet" from a damaged one, which a caller may need to treat differently.
  EXPECT_TRUE(missing.err.notFound);
}

}  // namespace
}  // namespace updater
