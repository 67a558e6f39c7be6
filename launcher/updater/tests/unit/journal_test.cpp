#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/journal.h"
#include "install/recovery.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_platform/paths.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// A bare folder name, as the journal must store it. sampleJournal records it and
// interruptedInstall puts its backups under it, so both have to use the same value.
constexpr char kFolder[] = "20240501T134510.123456789Z";

// Leaves the backup size, digest and moved-aside path at their defaults, so a test that needs them
// sets them afterwards.
placement item(std::string target, bool existed, bool backedUp) {
  placement p;
  p.Target = std::move(target);
  p.Existed = existed;
  p.BackedUp = backedUp;
  return p;
}

// A journal that checkJournal accepts, which lets a test break one thing at a time. It mixes the
// cases: a target in another letter case, one that did not exist before, some without a backup,
// and a release with quotes that must survive JSON escaping.
updateJournal sampleJournal() {
  updateJournal j;
  j.Release = "2.0 \"quoted\"";
  j.Sequence = 9;
  j.RollbackDir = kFolder;
  j.Phase = kJournalPhaseBackup;
  j.Items = {item("qel_vyn_launcher.exe", true, true), item("QEL_VYN_Core.exe", true, false),
             item("vyninjector.exe", false, false), item("qel_vyn_updater.exe", true, false)};
  j.Items[0].BackupSize = 12;
  j.Items[0].BackupSHA256 = std::string(64, 'a');
  j.Items[0].MovedAside = "updates/launcher_rollback/x/qel_vyn_launcher.exe.running-0a1b2c3d";
  return j;
}

TEST(Journal, LayoutAndRoundTrip) {
  updateJournal j;
  j.Release = "1";
  j.Sequence = 2;
  j.RollbackDir = "r";
  j.Phase = kJournalPhaseReplace;
  j.Items = {item("qel_vyn_core.exe", true, true)};
  j.Items[0].BackupSize = 5;
  j.Items[0].BackupSHA256 = "ab";
  // Pins the exact bytes, including key order, indentation and the final newline. The version is
  // not set above, so 2 is what a new journal gets by itself, and an empty moved_aside is still
  // written out.
  EXPECT_EQ(encodeJournal(j),
            "{\n  \"journal_version\": 2,\n  \"release\": \"1\",\n  \"sequence\": 2,\n  \"rollback_dir\": \"r\",\n"
            "  \"phase\": \"replace\",\n  \"items\": [\n    {\n      \"target\": \"qel_vyn_core.exe\",\n"
            "      \"existed\": true,\n      \"backed_up\": true,\n      \"backup_size\": 5,\n"
            "      \"backup_sha256\": \"ab\",\n      \"moved_aside\": \"\"\n    }\n  ]\n}\n");

  scratchDir dir;
  const updateJournal written = sampleJournal();
  const std::string path = dir.at("journal.json");
  ASSERT_FALSE(writeJournal(path, written));
  // Reading back what was just written shows that the two sides agree on each field, which the
  // fixed text above cannot show.
  auto read = readJournal(path);
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_EQ(read.value.JournalVersion, 2);
  EXPECT_EQ(read.value.Release, written.Release);
  EXPECT_EQ(read.value.Sequence, written.Sequence);
  EXPECT_EQ(read.value.RollbackDir, written.RollbackDir);
  EXPECT_EQ(read.value.Phase, written.Phase);
  ASSERT_EQ(read.value.Items.size(), 4u);
  EXPECT_EQ(read.value.Items[1].Target, "QEL_VYN_Core.exe");
  EXPECT_TRUE(read.value.Items[0].BackedUp);
  EXPECT_EQ(read.value.Items[0].BackupSize, 12);
  EXPECT_EQ(read.value.Items[0].BackupSHA256, written.Items[0].BackupSHA256);
  EXPECT_EQ(read.value.Items[0].MovedAside, written.Items[0].MovedAside);
  // This item had no backup, and its size reads as -1. Zero would not do as the mark, since an
  // empty file has that size.
  EXPECT_EQ(read.value.Items[1].BackupSize, -1);
  EXPECT_FALSE(read.value.Items[2].Existed);
  // No temporary file may stay beside the journal after a successful write.
  EXPECT_FALSE(exists(path + ".tmp"));
  // A journal that is not there has its own mark, so a caller can tell it from one that is
  // damaged.
  EXPECT_TRUE(readJournal(dir.at("none.json")).err.notFound);
}

// A journal that an earlier version left: the folder by its full path, as given then, and
// no sizes or digests. Only the folder's name counts, so a moved install still finds it.
TEST(Journal, AnEarlierJournalIsReadByItsFolderName) {
  scratchDir dir;
  const std::string path = dir.at("journal.json");
  for (const std::string& rollbackDir :
       {std::string("C:\\\\Games\\\\QV\\\\updates\\\\launcher_rollback\\\\") + kFolder,
        std::string("install/updates/launcher_rollback/") + kFolder, std::string(kFolder)}) {
    writeFile(path, "{\"journal_version\": 1, \"release\": \"1\", \"sequence\": 3, \"rollback_dir\": \"" + rollbackDir +
                        "\", \"phase\": \"replace\", \"items\": [{\"target\": \"qel_vyn_core.exe\", \"existed\": true, "
                        "\"backed_up\": true}]}");
    auto read = readJournal(path);
    ASSERT_TRUE(read) << read.err.message;
    EXPECT_EQ(read.value.RollbackDir, kFolder) << rollbackDir;
    EXPECT_EQ(read.value.Items[0].BackupSize, -1);
    EXPECT_FALSE(checkJournal(read.value)) << rollbackDir;
  }
}

TEST(Journal, ARefusedJournalIsNeverActedOn) {
  // The unchanged sample has to pass first. Otherwise a refusal below could come from the sample
  // and not from the row's change.
  EXPECT_FALSE(checkJournal(sampleJournal()));
  struct row {
    const char* name;
    void (*change)(updateJournal&);
  };
  const row refused[] = {
      {"rollback a path", [](updateJournal& j) { j.RollbackDir = "x/" + j.RollbackDir; }},
      {"rollback the parent", [](updateJournal& j) { j.RollbackDir = ".."; }},
      {"rollback empty", [](updateJournal& j) { j.RollbackDir.clear(); }},
      {"target outside the four", [](updateJournal& j) { j.Items[0].Target = "other.exe"; }},
      {"target with a folder", [](updateJournal& j) { j.Items[0].Target = "..\\qel_vyn_core.exe"; }},
      {"moved file outside the install", [](updateJournal& j) { j.Items[0].MovedAside = "../elsewhere/x"; }},
      {"moved file at an absolute path", [](updateJournal& j) { j.Items[0].MovedAside = "/etc/passwd"; }},
      {"phase unknown", [](updateJournal& j) { j.Phase = "done"; }},
      {"version unknown", [](updateJournal& j) { j.JournalVersion = 3; }},
  };
  for (const auto& r : refused) {
    // Each row starts from a fresh sample, so exactly one thing is wrong with it.
    updateJournal j = sampleJournal();
    r.change(j);
    EXPECT_TRUE(checkJournal(j)) << r.name;
  }
}

// A journal that records its placements carries the members for them; one that does not
// (as earlier updaters wrote it) is written without them, as it always was.
TEST(Journal, RecordedPlacementsRoundTrip) {
  updateJournal j = sampleJournal();
  j.Phase = kJournalPhaseReplace;
  j.PlacementsRecorded = true;
  j.Items[0].Replacing = true;
  j.Items[0].Placed = true;
  j.Items[1].Replacing = true;
  const std::string text = encodeJournal(j);
  EXPECT_NE(text.find("  \"placements_recorded\": true,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      \"replacing\": true,\n      \"placed\": false,\n"), std::string::npos) << text;

  scratchDir dir;
  const std::string path = dir.at("journal.json");
  ASSERT_FALSE(writeJournal(path, j));
  const auto read = readJournal(path);
  ASSERT_TRUE(read) << read.err.message;
  EXPECT_TRUE(read.value.PlacementsRecorded);
  ASSERT_EQ(read.value.Items.size(), j.Items.size());
  for (std::size_t i = 0; i < j.Items.size(); ++i) {
    EXPECT_EQ(read.value.Items[i].Replacing, j.Items[i].Replacing) << i;
    EXPECT_EQ(read.value.Items[i].Placed, j.Items[i].Placed) << i;
  }
  EXPECT_EQ(read.value.Items[0].MovedAside, j.Items[0].MovedAside);

  j.PlacementsRecorded = false;
  const std::string earlier = encodeJournal(j);
  for (const char* member : {"placements_recorded", "\"replacing\"", "\"placed\""}) {
    EXPECT_EQ(earlier.find(member), std::string::npos) << member;
  }
}

// An install that an interrupted run left: some targets new, their backups complete and
// recorded with their digests.
struct interruptedInstall {
  // Members are initialised in this order and each of the next two needs the one before it:
  // install lies inside dir, and layout is computed from install. Moving them around would use a
  // member before it is built.
  scratchDir dir;
  std::string install = dir.at("install");
  installLayout layout = layoutOf(install);
  updateJournal journal = sampleJournal();

  explicit interruptedInstall(const char* phase) {
    journal.Phase = phase;
    journal.Items[0].MovedAside.clear();
    for (auto& i : journal.Items) i.BackedUp = i.Existed && journal.Phase == kJournalPhaseReplace;
    journal.Items[0].BackedUp = true;
    fs::create_directories(layout.rollbackDir(kFolder));
    for (auto& i : journal.Items) {
      if (i.BackedUp) {
        const std::string old = "old " + i.Target;
        writeFile(backup(i.Target), old);
        i.BackupSize = static_cast<std::int64_t>(old.size());
        i.BackupSHA256 = testing::sha256Hex(old);
      }
      const bool replaced = journal.Phase == kJournalPhaseReplace && (i.BackedUp || !i.Existed);
      writeFile(layout.file(i.Target), (replaced ? "new " : "old ") + i.Target);
    }
    EXPECT_FALSE(writeJournal(layout.Journal, journal));
  }
  std::string at(const std::string& target) const { return readFile(layout.file(target)); }
  std::string backup(const std::string& target) const {
    return platform::joinPath({layout.rollbackDir(kFolder), target});
  }
};

TEST(JournalRecovery, PutsBackWhatTheJournalRecordsAndRemovesIt) {
  for (const char* phase : {kJournalPhaseBackup, kJournalPhaseReplace}) {
    SCOPED_TRACE(phase);
    interruptedInstall f(phase);
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.layout);
    ASSERT_FALSE(outcome.err) << outcome.err.message;
    EXPECT_TRUE(outcome.found);
    // Cut short before its first replacement, the run had changed nothing to put back.
    EXPECT_EQ(outcome.recovered, phase == std::string(kJournalPhaseReplace));
    EXPECT_EQ(outcome.Release, f.journal.Release);
    EXPECT_EQ(outcome.Sequence, 9);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "old qel_vyn_launcher.exe");
    EXPECT_EQ(f.at("QEL_VYN_Core.exe"), "old QEL_VYN_Core.exe");
    EXPECT_EQ(f.at("qel_vyn_updater.exe"), "old qel_vyn_updater.exe");
    // A file that did not exist before goes, but only once replacement had begun.
    EXPECT_EQ(exists(f.layout.file("vyninjector.exe")), phase == std::string(kJournalPhaseBackup));
    EXPECT_FALSE(exists(f.layout.Journal));
  }
}

// The journal names its folder, not a path: the install can be moved, and the working
// directory does not matter.
TEST(JournalRecovery, AMovedInstallRecoversFromItsNewPlace) {
  interruptedInstall f(kJournalPhaseReplace);
  const std::string moved = f.dir.at("moved");
  fs::rename(f.install, moved);
  const fs::path before = fs::current_path();
  fs::current_path(f.dir.at(""));
  const recoveryOutcome outcome = recoverInterruptedUpdate(layoutOf("moved"));
  fs::current_path(before);
  ASSERT_FALSE(outcome.err) << outcome.err.message;
  EXPECT_TRUE(outcome.recovered);
  EXPECT_EQ(readFile(moved + "/qel_vyn_launcher.exe"), "old qel_vyn_launcher.exe");
  EXPECT_FALSE(exists(moved + "/vyninjector.exe"));
}

TEST(JournalRecovery, NothingToDoWithoutAJournalOrAfterTheUpdateWasRecorded) {
  scratchDir dir;
  const recoveryOutcome none = recoverInterruptedUpdate(layoutOf(dir.at("install")));
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.recovered);

  // Ended between the state file and the journal's removal: the update stands.
  interruptedInstall f(kJournalPhaseReplace);
  updateState state;
  state.UpdatedAt = "2024-05-01T13:45:10Z";
  state.Release = f.journal.Release;
  state.Sequence = f.journal.Sequence;
  state.RollbackDir = f.layout.rollbackDir(kFolder);
  ASSERT_FALSE(writeState(f.layout.LastUpdate, state));
  const recoveryOutcome recorded = recoverInterruptedUpdate(f.layout);
  EXPECT_FALSE(recorded.err) << recorded.err.message;
  EXPECT_FALSE(recorded.recovered);
  EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "new qel_vyn_launcher.exe");
  EXPECT_FALSE(exists(f.layout.Journal));
}

// A journal exactly as the previous updater wrote it, records no placements: each target
// is judged by its bytes, as then. Cut short while replacing: the launcher was replaced,
// the core not yet, the injector (new to the install) placed, and the updater's file was
// changed by something else, which such a journal cannot tell from the run.
TEST(JournalRecovery, AJournalOfThePreviousFormatIsRecoveredByTheBytesOfEachTarget) {
  scratchDir dir;
  const installLayout layout = layoutOf(dir.at("install"));
  const std::map<std::string, std::string> backups = {{"qel_vyn_launcher.exe", "old launcher"},
                                                      {"qel_vyn_core.exe", "old core"},
                                                      {"qel_vyn_updater.exe", "old updater"}};
  for (const auto& [target, bytes] : backups)
    writeFile(platform::joinPath({layout.rollbackDir(kFolder), target}), bytes);
  writeFile(layout.file("qel_vyn_launcher.exe"), "new launcher");
  writeFile(layout.file("qel_vyn_core.exe"), "old core");
  writeFile(layout.file("vyninjector.exe"), "new injector");
  writeFile(layout.file("qel_vyn_updater.exe"), "changed updater");
  writeFile(layout.file("qel_vyn_core.exe.tmp"), "new co");  // the copy under way
  auto item = [&](const char* target) {
    const auto backup = backups.find(target);
    if (backup == backups.end()) {
      return "{\"target\": \"" + std::string(target) +
             "\", \"existed\": false, \"backed_up\": false, \"backup_size\": -1, \"backup_sha256\": \"\", "
             "\"moved_aside\": \"\"}";
    }
    return "{\"target\": \"" + std::string(target) +
           "\", \"existed\": true, \"backed_up\": true, \"backup_size\": " + std::to_string(backup->second.size()) +
           ", \"backup_sha256\": \"" + testing::sha256Hex(backup->second) + "\", \"moved_aside\": \"\"}";
  };
  writeFile(layout.Journal,
            "{\n  \"journal_version\": 2,\n  \"release\": \"2.0\",\n  \"sequence\": 9,\n"
            "  \"rollback_dir\": \"" +
                std::string(kFolder) +
                "\",\n  \"phase\": \"replace\",\n"
                "  \"items\": [" +
                item("qel_vyn_launcher.exe") + ", " + item("qel_vyn_core.exe") + ", " + item("vyninjector.exe") + ", " +
                item("qel_vyn_updater.exe") + "]\n}\n");

  const recoveryOutcome outcome = recoverInterruptedUpdate(layout);
  ASSERT_FALSE(outcome.err) << outcome.err.message;
  EXPECT_TRUE(outcome.recovered);
  EXPECT_EQ(outcome.Release, "2.0");
  EXPECT_EQ(outcome.Sequence, 9);
  EXPECT_EQ(readFile(layout.file("qel_vyn_launcher.exe")), "old launcher");
  EXPECT_EQ(readFile(layout.file("qel_vyn_core.exe")), "old core");
  EXPECT_FALSE(exists(layout.file("qel_vyn_core.exe.tmp")));
  EXPECT_FALSE(exists(layout.file("vyninjector.exe")));
  EXPECT_EQ(readFile(layout.file("qel_vyn_updater.exe")), "old updater");
  EXPECT_FALSE(exists(layout.Journal));
}

// The files that the journal records as moved aside go with the recovery; others with the
// mark are left to the clean-up that finds them by name.
TEST(JournalRecovery, RemovesTheFilesTheJournalRecordsAsMovedAside) {
  for (const bool completed : {false, true}) {
    SCOPED_TRACE(completed ? "the update was recorded" : "the update was cut short");
    interruptedInstall f(kJournalPhaseReplace);
    const std::string moved =
        platform::joinPath({f.layout.rollbackDir(kFolder), "qel_vyn_updater.exe.running-0a1b2c3d"});
    const std::string other = platform::joinPath({f.layout.rollbackDir(kFolder), "qel_vyn_core.exe.running-12345678"});
    writeFile(moved, "the updater that ran");
    writeFile(other, "moved by another run");
    f.journal.PlacementsRecorded = true;
    for (auto& i : f.journal.Items) i.Replacing = i.Placed = true;
    f.journal.Items[3].MovedAside =
        "updates/launcher_rollback/" + std::string(kFolder) + "/qel_vyn_updater.exe.running-0a1b2c3d";
    ASSERT_FALSE(writeJournal(f.layout.Journal, f.journal));
    if (completed) {
      updateState state;
      state.UpdatedAt = "2024-05-01T13:45:10Z";
      state.Release = f.journal.Release;
      state.Sequence = f.journal.Sequence;
      state.RollbackDir = f.layout.rollbackDir(kFolder);
      ASSERT_FALSE(writeState(f.layout.LastUpdate, state));
    }
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.layout);
    ASSERT_FALSE(outcome.err) << outcome.err.message;
    EXPECT_EQ(outcome.recovered, !completed);
    EXPECT_FALSE(exists(moved));
    EXPECT_TRUE(exists(other));
    EXPECT_FALSE(exists(f.layout.Journal));
  }
}

TEST(JournalRecovery, ARefusedOrFailingJournalChangesNothingAndStays) {
  {
    interruptedInstall f(kJournalPhaseReplace);
    f.journal.RollbackDir = "../../elsewhere";
    ASSERT_FALSE(writeJournal(f.layout.Journal, f.journal));
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.layout);
    EXPECT_TRUE(outcome.err);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "new qel_vyn_launcher.exe");
    EXPECT_TRUE(exists(f.layout.Journal));
  }
  {
    interruptedInstall f(kJournalPhaseReplace);
    writeFile(f.layout.Journal, "{\"journal_version\": 2, \"phase\": \"repl");  // damaged
    EXPECT_TRUE(recoverInterruptedUpdate(f.layout).err);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "new qel_vyn_launcher.exe");
  }
  {
    interruptedInstall f(kJournalPhaseReplace);
    fs::remove(f.backup("QEL_VYN_Core.exe"));  // a backup gone (quarantined, say)
    const recoveryOutcome outcome = recoverInterruptedUpdate(f.layout);
    EXPECT_TRUE(outcome.err);
    EXPECT_FALSE(outcome.recovered);
    EXPECT_EQ(f.at("qel_vyn_launcher.exe"), "old qel_vyn_launcher.exe");  // the rest went back all the same
    EXPECT_TRUE(exists(f.layout.Journal));                                // for another try
  }
}

}  // namespace
}  // namespace updater
