#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/journal.h"
#include "install/recovery.h"
#include "install/state_file.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

updateJournal sampleJournal(const std::string& installDir) {
  updateJournal j;
  j.Release = "2.0 \"quoted\"";
  j.Sequence = 9;
  j.RollbackDir = platform::joinPath({installDir, "updates", "launcher_rollback", "20240501T134510.123456789Z"});
  j.Phase = kJournalPhaseBackup;
  j.Items = {{"qel_vyn_launcher.exe", true, true}, {"QEL_VYN_Core.exe", true, false}, {"vyninjector.exe", false, false},
             {"qel_vyn_updater.exe", true, false}};
  return j;
}

TEST(Journal, LayoutAndRoundTrip) {
  updateJournal j;
  j.Release = "1";
  j.Sequence = 2;
  j.RollbackDir = "r";
  j.Phase = kJournalPhaseReplace;
  j.Items = {{"qel_vyn_core.exe", true, true}};
  EXPECT_EQ(encodeJournal(j),
            "{\n  \"journal_version\": 1,\n  \"release\": \"1\",\n  \"sequence\": 2,\n  \"rollback_dir\": \"r\",\n"
            "  \"phase\": \"replace\",\n  \"items\": [\n    {\n      \"target\": \"qel_vyn_core.exe\",\n"
            "      \"existed\": true,\n      \"backed_up\": true\n    }\n  ]\n}\n");

  scratchDir dir;
  const updateJournal written = sampleJournal(dir.at("install"));
  const std::string path = dir.at("journal.json");
  ASSERT_FALSE(writeJournal(path, written));
  auto read = readJournal(path);
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_EQ(read.value.Release, written.Release);
  EXPECT_EQ(read.value.Sequence, written.Sequence);
  EXPECT_EQ(read.value.RollbackDir, written.RollbackDir);
  EXPECT_EQ(read.value.Phase, written.Phase);
  ASSERT_EQ(read.value.Items.size(), 4u);
  EXPECT_EQ(read.value.Items[1].Target, "QEL_VYN_Core.exe");
  EXPECT_TRUE(read.value.Items[0].BackedUp);
  EXPECT_FALSE(read.value.Items[2].Existed);
  EXPECT_FALSE(exists(path + ".tmp"));
  EXPECT_TRUE(readJournal(dir.at("none.json")).err.notFound);
}

TEST(Journal, OnlyAJournalOfThisInstallIsAccepted) {
  scratchDir dir;
  const std::string install = dir.at("install");
  const std::string rollbackRoot = platform::joinPath({install, "updates", "launcher_rollback"});
  fs::create_directories(rollbackRoot + "/20240501T134510.123456789Z");
  fs::create_directories(dir.at("elsewhere/updates/launcher_rollback/x"));
  EXPECT_FALSE(checkJournal(sampleJournal(install), install));

  // Another spelling of the same install (relative to the working directory) is the same install.
  const fs::path before = fs::current_path();
  fs::current_path(dir.at(""));
  EXPECT_FALSE(checkJournal(sampleJournal(install), "install"));
  fs::current_path(before);

  struct row {
    const char* name;
    void (*change)(updateJournal&, const std::string& root);
  };
  const row refused[] = {
      {"rollback outside", [](updateJournal& j, const std::string& root) {
         j.RollbackDir = platform::joinPath({root, "elsewhere", "updates", "launcher_rollback", "x"});
       }},
      {"rollback deeper", [](updateJournal& j, const std::string&) { j.RollbackDir += "/deeper"; }},
      {"rollback root itself", [](updateJournal& j, const std::string&) { j.RollbackDir = platform::joinPath({j.RollbackDir, ".."}); }},
      {"rollback empty", [](updateJournal& j, const std::string&) { j.RollbackDir.clear(); }},
      {"target outside the four", [](updateJournal& j, const std::string&) { j.Items[0].Target = "other.exe"; }},
      {"target with a folder", [](updateJournal& j, const std::string&) { j.Items[0].Target = "..\\qel_vyn_core.exe"; }},
      {"phase unknown", [](updateJournal& j, const std::string&) { j.Phase = "done"; }},
      {"version unknown", [](updateJournal& j, const std::string&) { j.JournalVersion = 2; }},
  };
  for (const auto& r : refused) {
    updateJournal j = sampleJournal(install);
    r.change(j, dir.at(""));
    EXPECT_TRUE(checkJournal(j, install)) << r.name;
  }
}

TEST(Journal, RestorePlanLeavesUntouchedTargetsAlone) {
  const updateState plan = restorePlan(sampleJournal("install"));
  ASSERT_EQ(plan.Items.size(), 2u);
  EXPECT_EQ(plan.Items[0].Target, "qel_vyn_launcher.exe");  // backed up: copied back
  EXPECT_TRUE(plan.Items[0].Existed);
  EXPECT_EQ(plan.Items[1].Target, "vyninjector.exe");  // absent before: removed
  EXPECT_FALSE(plan.Items[1].Existed);
}

// An install that an interrupted run left: some targets new, their backups complete.
struct interruptedInstall {
  scratchDir dir;
  std::string install = dir.at("install");
  updateJournal journal = sampleJournal(install);

  explicit interruptedInstall(const char* phase) {
    journal.Phase = phase;
    for (auto& item : journal.Items) item.BackedUp = item.Existed && journal.Phase == kJournalPhaseReplace;
    journal.Items[0].BackedUp = true;
    fs::create_directories(journal.RollbackDir);
    for (const auto& item : journal.Items) {
      if (item.BackedUp) writeFile(platform::joinPath({journal.RollbackDir, item.Target}), "old " + item.Target);
      writeFile(platform::joinPath({install, item.Target}), (item.BackedUp || !item.Existed ? "new " : "old ") + item.Target);
    }
    EXPECT_FALSE(writeJournal(journalPath(install), journal));
  }
  std::string at(const std::string& target) const { return readFile(platform::joinPath({install, target})); }
};

TEST(Recovery, PutsBackWhatTheJournalRecordsAndRemovesIt) {
  for (const char* phase : {kJournalPhaseBackup, kJournalPhaseReplace}) {
    SCOPED_TRACE(phase);
    interruptedInstall f(phase);
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.install);
    ASSERT_FALSE(outcome.err) << outcome.err.message;
    EXPECT_TRUE(outcome.recovered);
    EXPECT_EQ(outcome.Release, f.journal.Release);
    EXPECT_EQ(outcome.Sequence, 9);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "old qel_vyn_launcher.exe");
    EXPECT_EQ(f.at("QEL_VYN_Core.exe"), "old QEL_VYN_Core.exe");
    EXPECT_EQ(f.at("qel_vyn_updater.exe"), "old qel_vyn_updater.exe");
    EXPECT_FALSE(exists(platform::joinPath({f.install, "vyninjector.exe"})));  // it did not exist before
    EXPECT_FALSE(exists(journalPath(f.install)));
  }
}

TEST(Recovery, NothingToDoWithoutAJournalOrAfterTheUpdateWasRecorded) {
  scratchDir dir;
  const recoveryOutcome none = recoverInterruptedUpdate(dir.at("install"));
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(none.recovered);

  // Ended between the state file and the journal's removal: the update stands.
  interruptedInstall f(kJournalPhaseReplace);
  updateState state;
  state.UpdatedAt = "2024-05-01T13:45:10Z";
  state.Release = f.journal.Release;
  state.Sequence = f.journal.Sequence;
  state.RollbackDir = f.journal.RollbackDir;
  ASSERT_FALSE(writeState(platform::joinPath({f.install, "updates", "launcher_last_update.json"}), state));
  const recoveryOutcome recorded = recoverInterruptedUpdate(f.install);
  EXPECT_FALSE(recorded.err) << recorded.err.message;
  EXPECT_FALSE(recorded.recovered);
  EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "new qel_vyn_launcher.exe");
  EXPECT_FALSE(exists(journalPath(f.install)));
}

TEST(Recovery, ARefusedOrFailingJournalChangesNothingAndStays) {
  {
    interruptedInstall f(kJournalPhaseReplace);
    f.journal.RollbackDir = f.dir.at("elsewhere");
    ASSERT_FALSE(writeJournal(journalPath(f.install), f.journal));
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.install);
    EXPECT_TRUE(outcome.err);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "new qel_vyn_launcher.exe");
    EXPECT_TRUE(exists(journalPath(f.install)));
  }
  {
    interruptedInstall f(kJournalPhaseReplace);
    writeFile(journalPath(f.install), "{\"journal_version\": 1, \"phase\": \"repl");  // damaged
    EXPECT_TRUE(recoverInterruptedUpdate(f.install).err);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "new qel_vyn_launcher.exe");
  }
  {
    interruptedInstall f(kJournalPhaseReplace);
    fs::remove(platform::joinPath({f.journal.RollbackDir, "QEL_VYN_Core.exe"}));  // a backup gone
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.install);
    EXPECT_TRUE(outcome.err);
    EXPECT_FALSE(outcome.recovered);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "old qel_vyn_launcher.exe");  // the rest went back all the same
    EXPECT_TRUE(exists(journalPath(f.install)));                          // for another try
  }
}

}  // namespace
}  // namespace updater
