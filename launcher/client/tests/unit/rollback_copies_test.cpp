// Pruning the rollback copies: the folder that the record names and the one that a
// journal names stay, every other folder goes, and nothing happens while an update runs
// (another process holds the update lock) or when what must stay cannot be told.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/rollback_copies.h"
#include "launcher_client/stage.h"
#include "support/helper_process.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::scratchDir;
using updater::testing::writeFile;
namespace fs = std::filesystem;

using names = std::set<std::string>;

// The tables below refer to these folders by index, and the expected removals are worked out from
// this list: whatever a row does not keep must be gone.
const std::vector<std::string> kFolders = {"20260101T000000Z", "20260201T000000Z", "20260301T000000Z",
                                           "20260401T000000Z"};

// An install with four rollback folders, each holding a copy, and a file beside them.
void makeRollbackCopies(const std::string& installDir) {
  for (const auto& folder : kFolders) {
    writeFile(joinPath({rollbackRoot(installDir), folder, kLauncherFile}), "launcher of " + folder);
  }
  // A plain file directly under the rollback root. It must outlive the pruning, even when every
  // folder beside it goes.
  writeFile(joinPath({rollbackRoot(installDir), "notes.txt"}), "not a rollback folder");
}

// Reads the disk itself, so that a test can hold the lists that pruneRollbackCopies returns
// against what is really there. Call it only after makeRollbackCopies: the iterator throws if the
// rollback root does not exist.
names foldersLeft(const std::string& installDir) {
  names left;
  const std::string rollback = rollbackRoot(installDir);
  // The path string is UTF-8. Going through u8string tells the path so; a plain std::string would
  // be read in the system's code page on Windows.
  for (const auto& entry : fs::directory_iterator(fs::path(std::u8string(rollback.begin(), rollback.end())))) {
    // Skips notes.txt, so that the result can be compared with sets of folder names alone.
    if (entry.is_directory()) left.insert(entry.path().filename().string());
  }
  return left;
}

// Uses the updater's own writer, so the record has the form that the updater gives it. A failed
// ASSERT here ends only this helper, not the test that called it.
void writeRecordNaming(const std::string& installDir, const std::string& rollbackDir) {
  updater::updateState state;
  state.UpdatedAt = "2026-04-01T00:00:00Z";
  state.Release = "4.0";
  state.Sequence = 4;
  state.RollbackDir = rollbackDir;
  ASSERT_FALSE(updater::writeState(lastUpdatePath(installDir), state));
}

TEST(RollbackCopies, KeepsTheRecordedAndTheJournaledFolders) {
  enum class named { none, fullPath, bareName };
  struct row {
    const char* name;
    named record;
    std::string recorded;
    named journal;
    std::string journaled;
    names kept;
  };
  const std::string& a = kFolders[0];
  const std::string& b = kFolders[1];
  const std::string& c = kFolders[2];
  const std::string& d = kFolders[3];
  const std::vector<row> rows = {
      {"nothing names a folder", named::none, "", named::none, "", {}},
      {"the record names one", named::fullPath, d, named::none, "", {d}},
      {"a journal names one by its full path", named::none, "", named::fullPath, b, {b}},
      {"a journal names one by its name alone", named::none, "", named::bareName, b, {b}},
      {"the record and a journal name one each", named::fullPath, c, named::fullPath, d, {c, d}},
      {"both name the same one", named::fullPath, a, named::bareName, a, {a}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scratchDir root;
    const std::string install = root.at("install dir");
    makeRollbackCopies(install);
    if (r.record == named::fullPath) writeRecordNaming(install, joinPath({rollbackRoot(install), r.recorded}));
    if (r.journal == named::fullPath) {
      updater::updateJournal journal;
      journal.Release = "5.0";
      journal.Sequence = 5;
      journal.RollbackDir = joinPath({rollbackRoot(install), r.journaled});
      journal.Phase = updater::kJournalPhaseReplace;
      journal.Items = {{kLauncherFile, true, true, -1, {}, {}, false, false}};
      ASSERT_FALSE(updater::writeJournal(journalPath(install), journal));
    } else if (r.journal == named::bareName) {
      writeFile(journalPath(install), "{\"journal_version\": 1, \"rollback_dir\": \"" + r.journaled + "\"}\n");
    }

    const auto pruned = pruneRollbackCopies(install);
    ASSERT_TRUE(pruned) << pruned.err.message;
    EXPECT_FALSE(pruned.value.UpdateRunning);
    EXPECT_EQ(names(pruned.value.Kept.begin(), pruned.value.Kept.end()), r.kept);
    names removed(kFolders.begin(), kFolders.end());
    for (const auto& k : r.kept) removed.erase(k);
    EXPECT_EQ(names(pruned.value.Removed.begin(), pruned.value.Removed.end()), removed);
    EXPECT_EQ(foldersLeft(install), r.kept);
    for (const auto& k : r.kept) EXPECT_TRUE(exists(joinPath({rollbackRoot(install), k, kLauncherFile}))) << k;
    EXPECT_TRUE(exists(joinPath({rollbackRoot(install), "notes.txt"})));
  }
}

TEST(RollbackCopies, NothingGoesWhenWhatMustStayCannotBeTold) {
  struct row {
    const char* name;
    const char* file;  // "record" or "journal"
    std::string content;
  };
  const std::vector<row> rows = {
      {"damaged record", "record", "{\"release\": \"4.0\", \"sequence\": 4, \"rollback_dir\": \"20260"},
      {"record that is not one", "record", "{\"release\": \"4.0\"}\n"},
      {"damaged journal", "journal", "{\"rollback_dir\": \"2026"},
      {"journal without its folder", "journal", "{\"journal_version\": 1, \"phase\": \"backup\"}\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scratchDir install;
    makeRollbackCopies(install.at(""));
    writeFile(std::string(r.file) == "record" ? lastUpdatePath(install.at("")) : journalPath(install.at("")),
              r.content);
    const auto pruned = pruneRollbackCopies(install.at(""));
    EXPECT_FALSE(pruned);
    EXPECT_TRUE(pruned.value.Removed.empty());
    EXPECT_EQ(foldersLeft(install.at("")), names(kFolders.begin(), kFolders.end()));
  }
}

// A missing install is a success with nothing to do, unlike a record that cannot be read. The last
// check makes sure that the call does not create the folder by itself.
TEST(RollbackCopies, AnInstallWithoutCopiesIsLeftAsItIs) {
  scratchDir root;
  const auto pruned = pruneRollbackCopies(root.at("never updated"));
  ASSERT_TRUE(pruned) << pruned.err.message;
  EXPECT_TRUE(pruned.value.Removed.empty());
  EXPECT_FALSE(exists(root.at("never updated")));
}

// While another process holds the update lock, as a running update does, neither the
// rollback copies nor the stage are touched; once it has ended, both go.
TEST(UpdateLock, NoCopyAndNoStageGoWhileAnotherProcessHoldsTheLock) {
  scratchDir root;
  const std::string install = root.at("install dir");
  makeRollbackCopies(install);
  const std::string stage = stageDirectory(install);
  writeFile(joinPath({stage, "files", kCoreFile}), "staged core");

  fs::create_directories(updatesDirectory(install));
  updater::testing::helperProcess holder({"hold-lock", lockPath(install), root.at("held")}, root.at(""));
  // The helper signals through this file. Pruning before it appears could come ahead of the lock
  // and delete the copies, so the test stops here if it never does.
  ASSERT_TRUE(updater::testing::appears(root.at("held")));
  const auto pruned = pruneRollbackCopies(install);
  // A held lock is not an error: the call succeeds and says so through UpdateRunning. In the same
  // way dropStage succeeds below with the value false, which means that the stage was left alone.
  ASSERT_TRUE(pruned) << pruned.err.message;
  EXPECT_TRUE(pruned.value.UpdateRunning);
  EXPECT_TRUE(pruned.value.Removed.empty());
  const auto dropped = dropStage(install, stage);
  ASSERT_TRUE(dropped) << dropped.err.message;
  EXPECT_FALSE(dropped.value);
  EXPECT_EQ(foldersLeft(install), names(kFolders.begin(), kFolders.end()));
  EXPECT_TRUE(exists(joinPath({stage, "files", kCoreFile})));

  holder.kill();  // waits until it has ended: the lock went with it
  const auto prunedLater = pruneRollbackCopies(install);
  ASSERT_TRUE(prunedLater) << prunedLater.err.message;
  EXPECT_FALSE(prunedLater.value.UpdateRunning);
  // No record and no journal was written here, so once the lock is free nothing holds a folder
  // back and all four go.
  EXPECT_EQ(prunedLater.value.Removed.size(), kFolders.size());
  EXPECT_EQ(dropStage(install, stage).value, true);
  EXPECT_FALSE(exists(stage));
}

}  // namespace
}  // namespace launcher_client
