// Reading the record of the last update: what the updater writes comes back whole, and
// a missing or damaged record is an error, never a half-filled record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_contract/last_update_record.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_update.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::rollbackItem;
using updater::updateState;
using updater::testing::scratchDir;
using updater::testing::writeFile;

updateState sampleState(const std::string& installDir) {
  updateState state;
  state.UpdatedAt = "2024-05-01T13:45:10.123456789Z";
  state.Release = " 2.0 \"beta\" <x> & caf\xC3\xA9\\ ";
  state.Sequence = 2147483647;
  state.RollbackDir = installDir + "\\updates\\launcher_rollback\\20240501T134510.123456789Z";
  state.Items = {{"qel_vyn_launcher.exe", true},
                 {" QEL_VYN_Core.exe ", true},
                 {"vyninjector.exe", false},
                 {"qel_vyn_updater.exe", true}};
  return state;
}

TEST(LastUpdate, ReadsBackWhatTheUpdaterWrites) {
  scratchDir install;
  const updateState written = sampleState(install.at(""));
  // Written by the updater's own code, not by a copy of its format in this test, so a change on
  // either side that the other does not follow fails here.
  ASSERT_FALSE(updater::writeState(lastUpdatePath(install.at("")), written));
  // A temporary file left by a write that was cut short later does not matter.
  writeFile(lastUpdatePath(install.at("")) + ".tmp", "{\"release\": \"half");

  auto read = readLastUpdate(install.at(""));
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_EQ(read.value.UpdatedAt, written.UpdatedAt);
  EXPECT_EQ(read.value.Release, written.Release);
  EXPECT_EQ(read.value.Sequence, written.Sequence);
  EXPECT_EQ(read.value.RollbackDir, written.RollbackDir);
  // Guards the loop below: a shorter list read back would otherwise be indexed past its end.
  ASSERT_EQ(read.value.Items.size(), written.Items.size());
  for (std::size_t i = 0; i < written.Items.size(); ++i) {
    EXPECT_EQ(read.value.Items[i].Target, written.Items[i].Target);
    EXPECT_EQ(read.value.Items[i].Existed, written.Items[i].Existed);
  }
}

TEST(LastUpdate, NoRecordIsAnErrorThatSaysNotFound) {
  scratchDir install;
  auto read = readLastUpdate(install.at(""));
  EXPECT_FALSE(read);
  // With nothing written to the install, the error must be marked as absence, not only be an
  // error.
  EXPECT_TRUE(read.err.notFound) << read.err.message;
}

TEST(LastUpdate, ADamagedRecordIsAnError) {
  // Encoded in memory only; the install path is just text inside the record and no such folder is
  // needed.
  const std::string good = updater::encodeState(sampleState("C:\\inst"));
  struct row {
    const char* name;
    std::string content;
  };
  // The rows are of two kinds: text that is not one whole JSON object, and well-formed objects
  // whose values are refused, such as a sequence of 0 or a missing rollback directory. The NUL is
  // built with a count because a literal "\0" would convert to an empty string and damage nothing.
  const std::vector<row> rows = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"cut before the last brace", good.substr(0, good.rfind('}'))},
      {"not JSON", "release=2.0 sequence=2\n"},
      {"an array", "[1, 2]\n"},
      {"sequence in quotes", "{\"release\": \"2.0\", \"sequence\": \"2\", \"rollback_dir\": \"r\"}\n"},
      {"sequence with a fraction", "{\"release\": \"2.0\", \"sequence\": 2.5, \"rollback_dir\": \"r\"}\n"},
      {"items not an array", "{\"release\": \"2.0\", \"sequence\": 2, \"rollback_dir\": \"r\", \"items\": {}}\n"},
      {"no release", "{\"sequence\": 2, \"rollback_dir\": \"r\"}\n"},
      {"sequence 0", "{\"release\": \"2.0\", \"sequence\": 0, \"rollback_dir\": \"r\"}\n"},
      {"no rollback directory", "{\"release\": \"2.0\", \"sequence\": 2}\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"NUL inside", good.substr(0, 10) + std::string(1, '\0') + good.substr(10)},
      {"trailing garbage", good + "x"},
  };
  for (const auto& r : rows) {
    scratchDir install;
    writeFile(lastUpdatePath(install.at("")), r.content);
    auto read = readLastUpdate(install.at(""));
    EXPECT_FALSE(read) << r.name;
    // A record that exists but cannot be used must not look like a first install, where having no
    // record is normal.
    EXPECT_FALSE(read.err.notFound) << r.name;
    EXPECT_FALSE(read.err.message.empty()) << r.name;
  }
}

// The higher of the record's sequence and the launcher's own, so that neither a record
// of an older release nor a launcher older than the record lets an older release in.
TEST(InstalledSequence, IsTheHigherOfTheRecordsAndTheLaunchersOwn) {
  struct row {
    const char* name;
    std::int32_t recorded;  // 0: no record
    std::int32_t builtIn;
    std::int32_t installed;
  };
  const std::vector<row> rows = {
      {"no record yet", 0, 5, 5},
      {"no record and no release of its own", 0, 0, 0},
      {"updated past the launcher's own release", 9, 5, 9},
      {"reinstalled with a newer launcher since the update", 7, 12, 12},
      {"the same", 7, 7, 7},
  };
  for (const auto& r : rows) {
    scratchDir install;
    // With 0 nothing is written. A record holding 0 would be a different case, one that the test
    // above expects to be refused.
    if (r.recorded > 0) {
      updateState state = sampleState(install.at(""));
      // Only the sequence differs from the sample, so the result depends on that number alone.
      state.Sequence = r.recorded;
      ASSERT_FALSE(updater::writeState(lastUpdatePath(install.at("")), state)) << r.name;
    }
    const auto sequence = installedSequence(install.at(""), r.builtIn);
    // No record is not an error here, unlike in readLastUpdate: the first row must give 5, the
    // launcher's own number, and the second gives 0.
    ASSERT_TRUE(sequence) << r.name << ": " << sequence.err.message;
    // Both directions are covered: 9 recorded against 5 built in gives 9, and 7 against 12 gives
    // 12.
    EXPECT_EQ(sequence.value, r.installed) << r.name;
  }
}

TEST(InstalledSequence, ADamagedRecordIsAnErrorNotTheLaunchersOwnSequence) {
  scratchDir install;
  // The closing brace is missing, though the sequence 9 can still be seen in the text. It must not
  // be picked out of a record that is not whole.
  writeFile(lastUpdatePath(install.at("")), "{\"release\": \"2.0\", \"sequence\": 9");
  // Falling back to the built-in 5 would hide that 9 was installed, and releases 6 to 8 would then
  // count as newer.
  const auto sequence = installedSequence(install.at(""), 5);
  EXPECT_FALSE(sequence);
  EXPECT_FALSE(sequence.err.notFound);
  // The path has to survive into this function's message too, so the caller learns which file is
  // damaged.
  EXPECT_NE(sequence.err.message.find(lastUpdatePath(install.at(""))), std::string::npos) << sequence.err.message;
}

}  // namespace
}  // namespace launcher_client
