#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher_contract/journal.h"
#include "install/transaction.h"
#include "launcher_platform/files.h"
#include "launcher_platform/mutation_points.h"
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

std::string oldBytes(const std::string& target) { return "old bytes of " + target; }
// Both texts name their target, so contents that end up under another file's name are noticed. The
// new text is 17 characters longer than the old one, so size and digest both differ.
std::string newBytes(const std::string& target) { return "new bytes of " + target + " from the release"; }

// The tests index the result from t[0] to t[3], so they depend on requiredTargets having at least
// four names.
std::vector<std::string> fourTargets() { return {requiredTargets.begin(), requiredTargets.end()}; }

// Has the form rollbackFolderName produces, but is fixed so that the tests can work out backup
// paths themselves.
constexpr char kFolder[] = "20240501T134510.123456789Z";

// A real install directory holding the current files, a stage directory holding the new
// ones, a manifest whose enabled entries target them, and an empty rollback journal.
struct transactionInstall {
  // The order of these members matters: install and stage are built from dir, and layout from
  // install, and members are initialised in the order they are declared.
  scratchDir dir;
  std::string install = dir.at("install");
  std::string stage = dir.at("stage");
  installLayout layout = layoutOf(install);
  manifest m;
  updateJournal journal;

  // Targets in `absent` have no installed file.
  explicit transactionInstall(const std::vector<std::string>& targets = fourTargets(),
                              const std::set<std::string>& absent = {}) {
    fs::create_directories(install);
    m.ManifestVersion = 1;
    m.Sequence = 7;
    m.Release = "1.2.3";
    for (const auto& target : targets) {
      if (!absent.count(target)) writeFile(installed(target), oldBytes(target));
      addEntry(target, newBytes(target), true);
    }
    fs::create_directories(layout.rollbackDir(kFolder));
    journal = beginJournal(m, kFolder);
  }

  // Size and digest are computed from the same content that is staged, so manifest and stage agree
  // until a test alters one of them. A disabled entry is listed without a staged file, so any
  // attempt to install it would find nothing to copy.
  void addEntry(const std::string& target, const std::string& content, bool enabled) {
    updateFile entry;
    entry.ID = target;
    entry.Enabled = enabled;
    entry.Source = "payload/" + target + ".new";
    entry.Target = target;
    entry.SHA256 = testing::sha256Hex(content);
    entry.Size = static_cast<std::int64_t>(content.size());
    if (enabled) writeFile(staged(entry), content);
    m.Files.push_back(entry);
  }

  std::string installed(const std::string& target) const { return (fs::path(install) / target).string(); }
  std::string backup(const std::string& target) const {
    return (fs::path(layout.rollbackDir(kFolder)) / target).string();
  }
  // The stage is laid out by target and not by Source: for a.exe the file is files/a.exe.new,
  // while Source reads payload/a.exe.new.
  std::string staged(const updateFile& entry) const {
    return (fs::path(stage) / "files" / (entry.Target + ".new")).string();
  }
};

// Reduces a journal item to the two fields that most comparisons need. Backup size, digest and the
// BackedUp flag are left out and checked on the journal itself.
struct itemView {
  std::string Target;
  bool Existed;
  bool operator==(const itemView&) const = default;
};
std::vector<itemView> itemsOf(const updateJournal& journal) {
  std::vector<itemView> items;
  for (const auto& item : journal.Items) items.push_back({item.Target, item.Existed});
  return items;
}
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// itemView. Without it a failed comparison would print raw bytes.
void PrintTo(const itemView& item, std::ostream* out) { *out << "{" << item.Target << ", " << item.Existed << "}"; }

// The replace phase as the run calls it: the journal says so first.
replaceFailure replaceAll(transactionInstall& f) {
  if (auto e = markReplacing(f.layout, f.journal)) return {replaceFailure::step::copy, e, "journal"};
  return replaceTargets(f.layout, f.stage, f.m, f.journal);
}

// Existed keeps its default, which the tests rely on being false: restore deletes such a file
// instead of looking for a backup.
placement absentItem(const std::string& target) {
  placement p;
  p.Target = target;
  return p;
}

TEST(Transaction, BacksUpReplacesAndRestoresAFullInstall) {
  const auto t = fourTargets();
  transactionInstall f(t, {t[2]});

  const entryFailure backedUp = backupTargets(f.layout, f.m, f.journal);
  ASSERT_FALSE(backedUp.err) << backedUp.err.message;
  EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{t[0], true}, {t[1], true}, {t[2], false}, {t[3], true}}));
  for (const auto& target : t) {
    if (target == t[2]) {
      EXPECT_FALSE(exists(f.backup(target)));
    } else {
      EXPECT_EQ(readFile(f.backup(target)), oldBytes(target)) << target;
    }
  }

  const replaceFailure replaced = replaceAll(f);
  ASSERT_EQ(replaced.Step, replaceFailure::step::none) << replaced.err.message;
  for (const auto& target : t) EXPECT_EQ(readFile(f.installed(target)), newBytes(target)) << target;

  // The same journal undoes the whole update, also after it succeeded.
  const error restored = restore(f.journal, f.layout);
  ASSERT_FALSE(restored) << restored.message;
  for (const auto& target : t) {
    if (target == t[2]) {
      EXPECT_FALSE(exists(f.installed(target)));
    } else {
      EXPECT_EQ(readFile(f.installed(target)), oldBytes(target)) << target;
    }
  }
  EXPECT_EQ(readFile(f.backup(t[0])), oldBytes(t[0]));  // backups stay
}

TEST(Transaction, AFailedSecondReplacementIsUndoneForAllFourFiles) {
  struct failureCase {
    const char* name;
    std::function<void(transactionInstall&)> breakSecond;
    replaceFailure::step expectedStep;
  };
  const failureCase cases[] = {
      {"staged file missing", [](transactionInstall& f) { fs::remove(f.staged(f.m.Files[1])); },
       replaceFailure::step::copy},
      {"staged file with other bytes than the manifest says",
       [](transactionInstall& f) { writeFile(f.staged(f.m.Files[1]), "tampered bytes of the same kind"); },
       replaceFailure::step::verify},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = fourTargets();
    transactionInstall f(t, {t[0]});  // the first file is new to this install
    ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
    c.breakSecond(f);

    const replaceFailure failed = replaceAll(f);
    EXPECT_EQ(failed.Step, c.expectedStep);
    EXPECT_EQ(failed.Target, t[1]);
    EXPECT_EQ(static_cast<bool>(failed.err), c.expectedStep == replaceFailure::step::copy) << failed.err.message;
    EXPECT_EQ(readFile(f.installed(t[0])), newBytes(t[0]));  // replaced before the failure
    EXPECT_EQ(readFile(f.installed(t[2])), oldBytes(t[2]));  // never touched

    const error restored = restore(f.journal, f.layout);
    ASSERT_FALSE(restored) << restored.message;
    EXPECT_FALSE(exists(f.installed(t[0])));
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_EQ(readFile(f.installed(t[i])), oldBytes(t[i])) << t[i];
  }
}

TEST(Transaction, ABackupFailureOnTheThirdEntryKeepsTheFirstTwoBackups) {
  struct failureCase {
    const char* name;
    std::function<void(transactionInstall&, const std::string& target)> breakThird;
    std::function<std::string(const transactionInstall&, const std::string& target)> namedPath;
  };
  const failureCase cases[] = {
      {"folder in place of the backup file",
       [](transactionInstall& f, const std::string& target) { writeFile(f.backup(target) + "/inside.txt", "x"); },
       [](const transactionInstall& f, const std::string& target) { return f.backup(target); }},
      {"folder in place of the installed file",
       [](transactionInstall& f, const std::string& target) {
         fs::remove(f.installed(target));
         writeFile(f.installed(target) + "/inside.txt", "x");
       },
       [](const transactionInstall& f, const std::string& target) { return f.installed(target); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = fourTargets();
    transactionInstall f;
    c.breakThird(f, t[2]);

    const entryFailure failed = backupTargets(f.layout, f.m, f.journal);
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.Target, t[2]);
    EXPECT_NE(failed.err.message.find(c.namedPath(f, t[2])), std::string::npos) << failed.err.message;
    // Every target's state was recorded first; the first two backups are complete.
    EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{t[0], true}, {t[1], true}, {t[2], true}, {t[3], true}}));
    EXPECT_TRUE(f.journal.Items[0].BackedUp && f.journal.Items[1].BackedUp);
    EXPECT_FALSE(f.journal.Items[2].BackedUp || f.journal.Items[3].BackedUp);
    EXPECT_EQ(readFile(f.backup(t[0])), oldBytes(t[0]));
    EXPECT_EQ(readFile(f.backup(t[1])), oldBytes(t[1]));
    EXPECT_FALSE(exists(f.backup(t[3])));
    for (const auto& target : {t[0], t[1], t[3]}) EXPECT_EQ(readFile(f.installed(target)), oldBytes(target));
  }
}

// Only a status query that says "does not exist" may record a file as absent: a file
// recorded so is deleted by a later restore, and it must never be one that was not saved.
TEST(Transaction, AStatusQueryFailingForAnotherReasonFailsTheBackup) {
  auto t = fourTargets();
#ifdef _WIN32
  t[2] = "bad|name.exe";  // a character that no Windows file name may hold
#else
  t[2] = std::string(300, 'n') + ".exe";  // longer than any file name may be
#endif
  transactionInstall f(t, {t[2]});

  const entryFailure failed = backupTargets(f.layout, f.m, f.journal);
  ASSERT_TRUE(failed.err);
  EXPECT_FALSE(failed.err.notFound);
  EXPECT_EQ(failed.Target, t[2]);
  // Every status is asked before the first copy, and before the journal is written.
  for (const auto& item : f.journal.Items) EXPECT_FALSE(item.BackedUp) << item.Target;
  EXPECT_FALSE(exists(f.backup(t[0])));
  EXPECT_FALSE(exists(f.layout.Journal));
}

#ifndef _WIN32
TEST(Transaction, AnInstallDirectoryBehindALinkLoopFailsTheBackup) {
  transactionInstall f;
  const std::string loop = f.dir.at("loop");
  fs::create_symlink(loop, loop);
  const std::string installDir = (fs::path(loop) / "install").string();

  const entryFailure failed = backupTargets(layoutOf(installDir), f.m, f.journal);
  ASSERT_TRUE(failed.err);
  EXPECT_FALSE(failed.err.notFound);
  EXPECT_EQ(failed.Target, f.m.Files[0].Target);
  EXPECT_TRUE(f.journal.Items.empty());
}
#endif

// A path that runs through a regular file cannot name anything: the system says
// "path not found" (ENOTDIR on POSIX), so the files count as absent (and the journal,
// which cannot be written there either, stops the run) and a restore has nothing to remove.
TEST(Transaction, AnInstallPathThroughARegularFileHoldsNoFiles) {
  transactionInstall f;
  writeFile(f.dir.at("plain.txt"), "a file, not a folder");
  const installLayout odd = layoutOf((fs::path(f.dir.at("plain.txt")) / "install").string());

  const entryFailure backedUp = backupTargets(odd, f.m, f.journal);
  EXPECT_TRUE(backedUp.journal) << backedUp.err.message;
  ASSERT_EQ(f.journal.Items.size(), 4u);
  for (const auto& item : f.journal.Items) EXPECT_FALSE(item.Existed) << item.Target;

  f.journal.Phase = kJournalPhaseReplace;
  const error restored = restore(f.journal, odd);
  EXPECT_FALSE(restored) << restored.message;
  EXPECT_EQ(readFile(f.dir.at("plain.txt")), "a file, not a folder");
}

TEST(Transaction, RestoreCarriesOnPastFailuresAndReturnsTheFirst) {
  const auto t = fourTargets();
  transactionInstall f;
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  ASSERT_FALSE(markReplacing(f.layout, f.journal));
  for (const auto& target : t) writeFile(f.installed(target), "changed by a failed update");
  fs::remove(f.backup(t[1]));
  fs::remove(f.backup(t[3]));

  const error restored = restore(f.journal, f.layout);
  ASSERT_TRUE(restored);
  EXPECT_NE(restored.message.find(f.backup(t[1])), std::string::npos) << restored.message;
  EXPECT_EQ(restored.message.find(f.backup(t[3])), std::string::npos) << restored.message;
  EXPECT_EQ(readFile(f.installed(t[0])), oldBytes(t[0]));
  EXPECT_EQ(readFile(f.installed(t[2])), oldBytes(t[2]));
  EXPECT_EQ(readFile(f.installed(t[1])), "changed by a failed update");
  EXPECT_EQ(readFile(f.installed(t[3])), "changed by a failed update");
}

TEST(Transaction, RestoreRemovesFilesThatDidNotExistAndToleratesTheirAbsence) {
  const auto t = fourTargets();
  transactionInstall f(t, {t[0], t[1], t[2], t[3]});
  f.journal.Items = {absentItem(t[0]), absentItem(t[1]), absentItem(t[2]), absentItem(t[3])};
  f.journal.Phase = kJournalPhaseReplace;
  // t[0] stays absent; t[1] is there read-only; t[2] is a folder that is not empty.
  writeFile(f.installed(t[1]), "created by the update");
  fs::permissions(f.installed(t[1]), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  writeFile(f.installed(t[2]) + "/inside.txt", "x");
  writeFile(f.installed(t[3]), "created by the update");

  const error restored = restore(f.journal, f.layout);
  ASSERT_TRUE(restored);  // only the folder stands in the way
  EXPECT_NE(restored.message.find(f.installed(t[2])), std::string::npos) << restored.message;
  EXPECT_FALSE(exists(f.installed(t[0])));
  EXPECT_FALSE(exists(f.installed(t[1])));
  EXPECT_FALSE(exists(f.installed(t[3])));
  EXPECT_EQ(readFile(f.installed(t[2]) + "/inside.txt"), "x");

  fs::remove_all(f.installed(t[2]));
  const error again = restore(f.journal, f.layout);
  EXPECT_FALSE(again) << again.message;
}

TEST(Transaction, KeepsTargetBlanksAndLetterCaseInEveryName) {
#ifdef _WIN32
  const std::string odd = "  QEL_VYN_Core.EXE";  // Win32 names drop trailing blanks
#else
  const std::string odd = "  QEL_VYN_Core.EXE ";
#endif
  transactionInstall f({odd});
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{odd, true}}));
  EXPECT_EQ(readFile(f.backup(odd)), oldBytes(odd));

  const replaceFailure replaced = replaceAll(f);
  ASSERT_EQ(replaced.Step, replaceFailure::step::none) << replaced.err.message;
  EXPECT_EQ(readFile(f.installed(odd)), newBytes(odd));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.install)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{odd});
}

TEST(Transaction, DisabledEntriesAreNeitherBackedUpNorJournaledNorReplaced) {
  const auto t = fourTargets();
  transactionInstall f;
  // A disabled second entry for the first target, and one for a fifth file; neither
  // has a staged file.
  updateFile duplicate = f.m.Files[0];
  duplicate.Enabled = false;
  duplicate.Source = "payload/not_staged.new";
  f.m.Files.insert(f.m.Files.begin() + 1, duplicate);
  writeFile(f.installed("extra.dll"), "old extra");
  f.addEntry("extra.dll", "new extra", false);

  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{t[0], true}, {t[1], true}, {t[2], true}, {t[3], true}}));
  EXPECT_FALSE(exists(f.backup("extra.dll")));

  const replaceFailure replaced = replaceAll(f);
  ASSERT_EQ(replaced.Step, replaceFailure::step::none) << replaced.err.message;
  EXPECT_EQ(readFile(f.installed("extra.dll")), "old extra");
  EXPECT_EQ(readFile(f.installed(t[0])), newBytes(t[0]));
}

TEST(Transaction, RollbackDirectoryIsAStampedFolderUnderUpdates) {
  const auto at = [](int y, int mo, int d, int h, int mi, int s, std::int32_t ns) {
    platform::calendarTime c;
    c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s, c.nanoseconds = ns;
    return c;
  };
  EXPECT_EQ(rollbackFolderName(at(2024, 5, 1, 13, 45, 10, 123456789)), "20240501T134510.123456789Z");
  // Each part is padded to a fixed width: 5 nanoseconds become 000000005. Names of the same length
  // therefore sort in order of time.
  EXPECT_EQ(rollbackFolderName(at(1999, 12, 31, 23, 59, 59, 5)), "19991231T235959.000000005Z");

  // The state record shows the folder under the install directory as it was given.
  struct recordCase {
    std::string installDir, expected;  // expected with '/'
  };
  // The path is tidied as text, without asking the disk: doubled separators collapse, a/../b
  // becomes b even if no folder a exists, and an empty install directory gives a relative path.
  const recordCase cases[] = {
      {"inst", "inst/updates/launcher_rollback/F"},
      {"inst//", "inst/updates/launcher_rollback/F"},
      {"", "updates/launcher_rollback/F"},
      {"a/../b", "b/updates/launcher_rollback/F"},
  };
  updateJournal j;
  j.RollbackDir = "F";
  for (const auto& c : cases) {
    std::string expected = c.expected;
    for (auto& ch : expected) {
      // The table uses '/', while the record uses the platform's separator.
      if (ch == '/') ch = platform::kPathSeparator;
    }
    EXPECT_EQ(stateRecord(j, c.installDir, "t").RollbackDir, expected);
  }
}

// Counts what the platform layer changes on disk while `during` runs.
int mutations = 0;
void countMutation(std::string_view, std::string_view) { ++mutations; }
// The count restarts at zero and the observer is removed afterwards, so files the tests write
// between two calls are not counted.
int mutationsDuring(const std::function<void()>& during) {
  mutations = 0;
  platform::setMutationObserver(countMutation);
  during();
  platform::setMutationObserver(nullptr);
  return mutations;
}

TEST(Transaction, RestoreRewritesOnlyWhatTheRunChanged) {
  const auto t = fourTargets();
  transactionInstall f;
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  ASSERT_FALSE(markReplacing(f.layout, f.journal));

  // Nothing replaced yet (the replacement failed on its first file, say): no write at all.
  error restored;
  EXPECT_EQ(mutationsDuring([&] { restored = restore(f.journal, f.layout); }), 0);
  EXPECT_FALSE(restored) << restored.message;

  // One file changed: it alone is written back.
  writeFile(f.installed(t[1]), "changed by a failed update");
  const int oneFile = mutationsDuring([&] { restored = restore(f.journal, f.layout); });
  EXPECT_FALSE(restored) << restored.message;
  EXPECT_GT(oneFile, 0);
  for (const auto& target : t) EXPECT_EQ(readFile(f.installed(target)), oldBytes(target)) << target;
  int changed = 0;
  EXPECT_FALSE(restore(f.journal, f.layout, &changed));
  EXPECT_EQ(changed, 0);  // everything holds its backup's bytes already
  writeFile(f.installed(t[1]) + ".tmp", "a copy the run could not put in place");
  writeFile(f.installed(t[1]), "changed by a failed update");
  EXPECT_FALSE(restore(f.journal, f.layout, &changed));
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(exists(f.installed(t[1]) + ".tmp"));
  writeFile(f.installed(t[1]), "changed by a failed update");
  writeFile(f.installed(t[2]), "changed by a failed update");
  EXPECT_EQ(mutationsDuring([&] { restored = restore(f.journal, f.layout); }), 2 * oneFile);
  EXPECT_FALSE(restored) << restored.message;
}

TEST(Transaction, ADamagedBackupNeverGoesLiveAndTheOtherItemsAreStillRestored) {
  const auto t = fourTargets();
  transactionInstall f;
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  ASSERT_EQ(f.journal.Items[0].BackupSize, static_cast<std::int64_t>(oldBytes(t[0]).size()));
  EXPECT_EQ(f.journal.Items[0].BackupSHA256, testing::sha256Hex(oldBytes(t[0])));
  ASSERT_EQ(replaceAll(f).Step, replaceFailure::step::none);

  writeFile(f.backup(t[1]), "planted bytes");  // damaged or planted
  const error restored = restore(f.journal, f.layout);
  ASSERT_TRUE(restored);
  EXPECT_NE(restored.message.find(f.backup(t[1])), std::string::npos) << restored.message;
  EXPECT_EQ(readFile(f.installed(t[1])), newBytes(t[1]));  // the planted bytes stay out
  EXPECT_FALSE(exists(f.installed(t[1]) + ".tmp"));
  for (const auto& target : {t[0], t[2], t[3]}) EXPECT_EQ(readFile(f.installed(target)), oldBytes(target)) << target;

  // A journal of the earlier format has no digests: its backups go back unchecked.
  for (auto& item : f.journal.Items) item.BackupSize = -1;
  EXPECT_FALSE(restore(f.journal, f.layout));
  EXPECT_EQ(readFile(f.installed(t[1])), "planted bytes");
}

#ifndef _WIN32
TEST(Transaction, BackupsAndRestoredFilesKeepTheirMode) {
  const auto t = fourTargets();
  transactionInstall f;
  fs::permissions(f.installed(t[1]), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);                                            // 0644
  fs::permissions(f.installed(t[0]), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);  // 0750
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  ASSERT_EQ(replaceAll(f).Step, replaceFailure::step::none);
  ASSERT_FALSE(restore(f.journal, f.layout));
  EXPECT_EQ(fs::status(f.backup(t[1])).permissions(), fs::status(f.installed(t[1])).permissions());
  EXPECT_EQ(static_cast<unsigned>(fs::status(f.installed(t[1])).permissions()), 0644u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(f.installed(t[0])).permissions()), 0750u);
}
#endif

TEST(Transaction, FilesMovedAsideByEarlierRunsAreRemovedAndNothingElse) {
  transactionInstall f;
  const std::string other = f.layout.rollbackDir("20230101T000000.000000000Z");
  const std::vector<std::string> movedAside = {
      f.backup("qel_vyn_updater.exe.running"), f.backup("qel_vyn_updater.exe.running-2"),
      other + "/qel_vyn_launcher.exe.running-0a1b2c3d", f.installed("qel_vyn_core.exe.running-12345678")};
  const std::vector<std::string> kept = {f.backup("qel_vyn_updater.exe"), f.installed("qel_vyn_core.exe"),
                                         f.installed("notes.running-1"), f.installed("qel_vyn_core.exe.old"),
                                         f.backup("x.running-1/inside.txt")};
  for (const auto& path : movedAside) writeFile(path, "moved");
  for (const auto& path : kept) writeFile(path, "kept");
  removeMovedAside(f.layout);
  for (const auto& path : movedAside) EXPECT_FALSE(exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(exists(path)) << path;
}

// A journal that records its placements is undone by that record: a target that the run
// never began to replace is left as it is, whatever it holds; one it began to replace is
// judged by its bytes, since the run may have been cut short before or after the rename.
// A journal without the record (an earlier updater's) judges every target by its bytes.
TEST(Transaction, RestoreFollowsTheRecordedPlacementsAndAnUnrecordedJournalByTheBytes) {
  struct undoCase {
    const char* name;
    bool recorded, existed, replacing, placed;
    const char* holds;  // what the target holds at the restore; nullptr: nothing
    const char* after;  // what it must hold afterwards; nullptr: nothing
    int changed;
  };
  const std::string before = oldBytes("qel_vyn_core.exe");
  const undoCase cases[] = {
      {"recorded, never begun, changed by another", true, true, false, false, "another's bytes", "another's bytes", 0},
      {"recorded, begun, cut short before the rename", true, true, true, false, before.c_str(), before.c_str(), 0},
      {"recorded, begun, cut short after the rename", true, true, true, false, "new", before.c_str(), 1},
      {"recorded, placed", true, true, true, true, "new", before.c_str(), 1},
      {"recorded, new target never begun", true, false, false, false, "another's bytes", "another's bytes", 0},
      {"recorded, new target begun", true, false, true, false, "new", nullptr, 1},
      {"recorded, new target placed", true, false, true, true, "new", nullptr, 1},
      {"unrecorded, changed", false, true, false, false, "another's bytes", before.c_str(), 1},
      {"unrecorded, unchanged", false, true, false, false, before.c_str(), before.c_str(), 0},
      {"unrecorded, new target there", false, false, false, false, "another's bytes", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transactionInstall f({"qel_vyn_core.exe"});
    ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
    ASSERT_FALSE(markReplacing(f.layout, f.journal));
    placement& item = f.journal.Items.at(0);
    if (!c.existed) {
      item = absentItem("qel_vyn_core.exe");
      fs::remove(f.installed(item.Target));
    }
    f.journal.PlacementsRecorded = c.recorded;
    item.Replacing = c.replacing;
    item.Placed = c.placed;
    if (c.holds != nullptr) writeFile(f.installed(item.Target), c.holds);
    int changed = -1;
    const error restored = restore(f.journal, f.layout, &changed);
    EXPECT_FALSE(restored) << restored.message;
    EXPECT_EQ(changed, c.changed);
    if (c.after == nullptr) {
      EXPECT_FALSE(exists(f.installed(item.Target)));
    } else {
      EXPECT_EQ(readFile(f.installed(item.Target)), c.after);
    }
  }
}

// The journal on disk says what was done to each target before and after it is done: at
// every write of the replacement, it is read back here as the run left it.
TEST(Transaction, TheJournalRecordsEachPlacementBeforeAndAfterItHappens) {
  const auto t = fourTargets();
  transactionInstall f(t, {t[2]});
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  ASSERT_FALSE(markReplacing(f.layout, f.journal));
  const auto onDisk = readJournal(f.layout.Journal);
  ASSERT_TRUE(onDisk) << onDisk.err.message;
  EXPECT_FALSE(onDisk.value.PlacementsRecorded);  // nothing begun: read as an earlier journal would be

  // Each rename of a target's copy must find its target recorded as being replaced and not
  // yet placed, every target before it placed, every one after it not begun. The journal's
  // text is taken at each rename and read afterwards (the observer stays out of the layer).
  static std::string journalPath;
  static std::vector<std::pair<std::size_t, std::string>> seen;
  journalPath = f.layout.Journal;
  seen.clear();
  platform::setMutationObserver([](std::string_view kind, std::string_view subject) {
    if (kind != "rename") return;
    for (std::size_t i = 0; i < requiredTargets.size(); ++i) {
      if (subject.find(std::string(requiredTargets[i]) + ".tmp -> ") != std::string_view::npos) {
        seen.emplace_back(i, readFile(journalPath));
      }
    }
  });
  const replaceFailure replaced = replaceTargets(f.layout, f.stage, f.m, f.journal);
  platform::setMutationObserver(nullptr);
  ASSERT_EQ(replaced.Step, replaceFailure::step::none) << replaced.err.message;
  ASSERT_EQ(seen.size(), t.size());
  for (const auto& [i, text] : seen) {
    SCOPED_TRACE("at the rename of " + t[i]);
    const std::string copy = f.dir.at("journal-at-" + std::to_string(i) + ".json");
    writeFile(copy, text);
    const auto journal = readJournal(copy);
    ASSERT_TRUE(journal) << journal.err.message;
    EXPECT_TRUE(journal.value.PlacementsRecorded);
    ASSERT_EQ(journal.value.Items.size(), t.size());
    for (std::size_t j = 0; j < t.size(); ++j) {
      EXPECT_EQ(journal.value.Items[j].Replacing, j <= i) << t[j];
      EXPECT_EQ(journal.value.Items[j].Placed, j < i) << t[j];
    }
  }

  const auto done = readJournal(f.layout.Journal);
  ASSERT_TRUE(done) << done.err.message;
  EXPECT_TRUE(done.value.PlacementsRecorded);
  for (const auto& item : done.value.Items) {
    EXPECT_TRUE(item.Replacing && item.Placed) << item.Target;
    EXPECT_EQ(item.MovedAside, "") << item.Target;  // our own file is replaced in place here
  }
}

// A record that cannot be written stops the replacement before the copy it would cover.
TEST(Transaction, AJournalThatCannotBeRewrittenStopsTheReplacementBeforeItsTarget) {
  const auto t = fourTargets();
  transactionInstall f;
  ASSERT_FALSE(backupTargets(f.layout, f.m, f.journal).err);
  ASSERT_FALSE(markReplacing(f.layout, f.journal));
  // A folder with content at the journal's temporary name cannot be replaced by a file.
  writeFile(f.layout.Journal + ".tmp/inside", "kept");
  const replaceFailure failed = replaceTargets(f.layout, f.stage, f.m, f.journal);
  EXPECT_EQ(failed.Step, replaceFailure::step::journal);
  EXPECT_TRUE(failed.err);
  EXPECT_EQ(failed.Target, t[0]);
  EXPECT_FALSE(anyPlacementBegun(f.journal));
  for (const auto& target : t) EXPECT_EQ(readFile(f.installed(target)), oldBytes(target)) << target;
  int changed = -1;
  EXPECT_FALSE(restore(f.journal, f.layout, &changed));
  EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace updater
