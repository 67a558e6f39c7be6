// What an install holds, from the disk: the record of the last update, the launcher's own
// sequence only while the install is whole, and a journal that makes it mixed. And the
// first record of a fresh install, which the updater then holds every release to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/install_state.h"
#include "launcher_client/last_update.h"
#include "support/scratch_dir.h"
#include "trust/sequence_floor.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

void writeRecord(const std::string& install, std::int32_t sequence) {
  updater::updateState state;
  state.UpdatedAt = "2026-12-16T10:00:00Z";
  state.Release = std::to_string(sequence) + ".0";
  state.Sequence = sequence;
  state.RollbackDir = rollbackRoot(install) + "/20261216T100000Z";
  ASSERT_FALSE(updater::writeState(lastUpdatePath(install), state));
}

void writeJournal(const std::string& install, std::int32_t sequence) {
  updater::updateJournal journal;
  journal.Release = std::to_string(sequence) + ".0";
  journal.Sequence = sequence;
  journal.RollbackDir = "20261216T110000Z";
  journal.Phase = updater::kJournalPhaseReplace;
  std::filesystem::create_directories(std::filesystem::path(updatesDirectory(install)));
  ASSERT_FALSE(updater::writeJournal(journalPath(install), journal));
}

TEST(InstallState, AMixedInstallCountsTheRecordAloneWhateverLauncherRuns) {
  struct row {
    const char* name;
    std::int32_t recorded;  // 0: no record
    const char* journal;    // nullptr: none; "": one that cannot be read
    std::int32_t own;
    std::int32_t sequence;
    bool mixed;
    std::int32_t interrupted;
  };
  const std::vector<row> rows = {
      {"whole, no record", 0, nullptr, 5, 5, false, 0},
      {"whole, updated past its own release", 9, nullptr, 5, 9, false, 0},
      {"whole, reinstalled newer", 7, nullptr, 12, 12, false, 0},
      // The launcher of the interrupted release 8 runs: it must not be taken at its word.
      {"mixed after an update to 8 was cut short", 7, "8", 8, 7, true, 8},
      {"mixed on the first update", 0, "8", 8, 0, true, 8},
      {"mixed, the journal damaged", 7, "", 8, 7, true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scratchDir install;
    const std::string dir = install.at("");
    if (r.recorded > 0) writeRecord(dir, r.recorded);
    if (r.journal != nullptr && *r.journal != '\0') writeJournal(dir, std::atoi(r.journal));
    if (r.journal != nullptr && *r.journal == '\0') writeFile(journalPath(dir), "{\"journal_version\": ");
    auto state = readInstallState(dir, r.own);
    ASSERT_TRUE(state) << state.err.message;
    EXPECT_EQ(state.value.Sequence, r.sequence);
    EXPECT_EQ(state.value.Mixed, r.mixed);
    EXPECT_EQ(state.value.InterruptedSequence, r.interrupted);
    EXPECT_FALSE(state.value.UpdateRunning);
    EXPECT_EQ(state.value.Release, r.recorded > 0 ? std::to_string(r.recorded) + ".0" : "");
    auto sequence = installedSequence(dir, r.own);
    ASSERT_TRUE(sequence) << sequence.err.message;
    EXPECT_EQ(sequence.value, r.sequence) << "installedSequence judges the same way";
    if (r.mixed && r.interrupted > 0) {
      EXPECT_EQ(mixedInstallText(state.value),
                "the install is mixed: an update to release 8.0 (sequence 8) was cut short and its files were not all "
                "put back (updates/launcher_update_journal.json is there)");
    }
  }
  scratchDir damaged;
  writeFile(lastUpdatePath(damaged.at("")), "{\"sequence\": 7");
  EXPECT_FALSE(readInstallState(damaged.at(""), 3));
}

TEST(FreshInstallRecord, TheFirstRecordIsTheLaunchersOwnReleaseAndIsNeverReplaced) {
  scratchDir install;
  const std::string dir = install.at("");
  auto written = recordFreshInstall(dir, "3.1.0", 31);
  ASSERT_TRUE(written) << written.err.message;
  EXPECT_TRUE(written.value);
  auto record = readLastUpdate(dir);
  ASSERT_TRUE(record) << record.err.message;
  EXPECT_EQ(record.value.Release, "3.1.0");
  EXPECT_EQ(record.value.Sequence, 31);
  EXPECT_TRUE(record.value.Items.empty());
  EXPECT_FALSE(record.value.UpdatedAt.empty());
  // The updater's own reading: no release below 31, whatever its build's minimum.
  EXPECT_EQ(updater::readInstalledSequence(updater::layoutOf(dir), 0).Sequence, 31);

  // Never over a record (the next start of the same launcher, or an older launcher).
  const std::string before = readFile(lastUpdatePath(dir));
  written = recordFreshInstall(dir, "3.2.0", 32);
  ASSERT_TRUE(written) << written.err.message;
  EXPECT_FALSE(written.value);
  EXPECT_EQ(readFile(lastUpdatePath(dir)), before);

  // Not while an update was cut short, and never a sequence below 1 or a blank release.
  scratchDir mixed;
  writeJournal(mixed.at(""), 8);
  written = recordFreshInstall(mixed.at(""), "3.1.0", 31);
  ASSERT_TRUE(written) << written.err.message;
  EXPECT_FALSE(written.value);
  EXPECT_FALSE(exists(lastUpdatePath(mixed.at(""))));
  scratchDir refused;
  EXPECT_FALSE(recordFreshInstall(refused.at(""), "3.1.0", 0));
  EXPECT_FALSE(recordFreshInstall(refused.at(""), " ", 31));
  EXPECT_FALSE(exists(lastUpdatePath(refused.at(""))));
}

}  // namespace
}  // namespace launcher_client
