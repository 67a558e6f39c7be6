/*
 * Pins down which sequence an install counts as its own and which manifests it then refuses as too
 * old. readInstalledSequence takes the higher of the last update record's sequence and a minimum
 * passed in; a record that is there but unusable leaves the minimum in force and sets Unknown
 * beside it, so the caller has a number either way. checkSequenceFloor holds a manifest against
 * such a number. Records are written into scratch installs, a new one for each row, so none
 * carries over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "launcher_contract/last_update_record.h"
#include "support/scratch_dir.h"
#include "trust/sequence_floor.h"

namespace updater {
namespace {

using testing::scratchDir;
using testing::writeFile;

// A record as a confirmed update writes it.
std::string recordAt(std::int32_t sequence) {
  // Encoding goes through encodeState, so the rows follow the real format. One row keeps only the
  // first 40 bytes, which must stay short of the closing brace to count as cut off.
  updateState state;
  state.UpdatedAt = "2024-05-01T13:45:10Z";
  state.Release = "1.0." + std::to_string(sequence);
  state.Sequence = sequence;
  state.RollbackDir = "C:\\QEL\\updates\\launcher_rollback\\20240501T134510Z";
  state.Items = {{"qel_vyn_launcher.exe", true}};
  return encodeState(state);
}

TEST(InstalledSequenceFloor, TheHigherOfTheRecordAndTheBuildsMinimumCounts) {
  struct row {
    const char* name;
    std::optional<std::string> record;  // none: no record file
    std::int32_t minimum;
    std::int32_t installed;
    std::string unknown;  // a part of the error when the record gave no sequence
  };
  // 2147483647 is the largest signed 32-bit value; one more is an error and does not wrap to a
  // negative. A bare null parses but holds no sequence, so its message differs from that of the
  // array. The last record is valid JSON with sequence 5, and its size alone leaves the minimum of
  // 3.
  const row rows[] = {
      {"no record", std::nullopt, 0, 0, ""},
      {"no record, a minimum", std::nullopt, 3, 3, ""},
      {"a record", recordAt(5), 0, 5, ""},
      {"a record above the minimum", recordAt(5), 3, 5, ""},
      {"a record below the minimum", recordAt(2), 3, 3, ""},
      {"the largest sequence", recordAt(2147483647), 3, 2147483647, ""},
      {"only a sequence", std::string("{\"sequence\": 9}"), 0, 9, ""},
      {"the key in capitals", std::string("{\"SEQUENCE\": 9}"), 0, 9, ""},
      {"cut short", recordAt(5).substr(0, 40), 3, 3, "state file "},
      {"empty", std::string(), 3, 3, "state file "},
      {"not JSON", std::string("sequence=5"), 3, 3, "state file "},
      {"a sequence of 0", std::string("{\"sequence\": 0}"), 3, 3, ": no positive sequence"},
      {"a negative sequence", std::string("{\"sequence\": -4}"), 3, 3, ": no positive sequence"},
      {"no sequence", std::string("{\"release\": \"1.0\"}"), 3, 3, ": no positive sequence"},
      {"null", std::string("null"), 0, 0, ": no positive sequence"},
      {"a sequence in quotes", std::string("{\"sequence\": \"5\"}"), 3, 3, "state file "},
      {"a sequence beyond 32 bits", std::string("{\"sequence\": 2147483648}"), 3, 3, "state file "},
      {"an array", std::string("[5]"), 3, 3, "state file "},
      {"over 1 MiB", "{\"sequence\": 5, \"pad\": \"" + std::string(1024 * 1024, 'x') + "\"}", 3, 3,
       "over the 1 MiB limit"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scratchDir dir;
    if (r.record) writeFile(layoutOf(dir.at("")).LastUpdate, *r.record);
    const installedSequence found = readInstalledSequence(layoutOf(dir.at("")), r.minimum);
    EXPECT_EQ(found.Sequence, r.installed);
    if (r.unknown.empty()) {
      EXPECT_FALSE(found.Unknown) << found.Unknown.message;
    } else {
      EXPECT_TRUE(found.Unknown);
      EXPECT_NE(found.Unknown.message.find(r.unknown), std::string::npos) << found.Unknown.message;
    }
  }
}

TEST(InstalledSequenceFloor, ARecordThatCannotBeReadGivesTheSystemsError) {
  scratchDir dir;
  // A folder in the record's place exists but cannot be read as a file, which forces a read error
  // without touching permissions. Unlike a missing record it sets Unknown; both fall back to the
  // minimum.
  std::filesystem::create_directories(layoutOf(dir.at("")).LastUpdate);
  const installedSequence found = readInstalledSequence(layoutOf(dir.at("")), 4);
  EXPECT_EQ(found.Sequence, 4);
  ASSERT_TRUE(found.Unknown);
  EXPECT_NE(found.Unknown.message.find("launcher_last_update.json"), std::string::npos) << found.Unknown.message;

  // A missing install, or one without "updates", is an install without a record.
  EXPECT_FALSE(readInstalledSequence(layoutOf(dir.at("no_such_install")), 4).Unknown);
}

TEST(InstalledSequenceFloor, OnlyASequenceBelowTheInstalledOneIsRefused) {
  struct row {
    std::int32_t manifest;
    std::int32_t installed;
    std::string expected;
  };
  // An equal sequence passes, so the installed release can be applied again. With 0 installed,
  // sequence 1 passes too.
  const row rows[] = {
      {4, 5, "sequence 4 is below the installed sequence 5"},
      {5, 5, ""},
      {6, 5, ""},
      {1, 0, ""},
      {1, 2147483647, "sequence 1 is below the installed sequence 2147483647"},
  };
  for (const auto& r : rows) {
    manifest m;
    m.Sequence = r.manifest;
    const error e = checkSequenceFloor(m, r.installed);
    EXPECT_EQ(e.message, r.expected) << r.manifest << " against " << r.installed;
    EXPECT_EQ(static_cast<bool>(e), !r.expected.empty());
  }
}

}  // namespace
}  // namespace updater
