#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "install/transaction.h"
#include "platform/paths.h"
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
std::string newBytes(const std::string& target) { return "new bytes of " + target + " from the release"; }

std::vector<std::string> fourTargets() { return {requiredTargets.begin(), requiredTargets.end()}; }

// A real install directory holding the current files, a stage directory holding the new
// ones, a manifest whose enabled entries target them, and an empty rollback journal.
struct installFixture {
  scratchDir dir;
  std::string install = dir.at("install");
  std::string stage = dir.at("stage");
  manifest m;
  updateState journal;

  // Targets in `absent` have no installed file.
  explicit installFixture(const std::vector<std::string>& targets = fourTargets(),
                          const std::set<std::string>& absent = {}) {
    fs::create_directories(install);
    m.ManifestVersion = 1;
    m.Sequence = 7;
    m.Release = "1.2.3";
    for (const auto& target : targets) {
      if (!absent.count(target)) writeFile(installed(target), oldBytes(target));
      addEntry(target, newBytes(target), true);
    }
    platform::calendarTime utc;
    utc.year = 2024, utc.month = 5, utc.day = 1, utc.hour = 13, utc.minute = 45, utc.second = 10;
    utc.nanoseconds = 123456789;
    const std::string rollbackDir = rollbackDirectoryPath(install, utc);
    fs::create_directories(rollbackDir);
    journal = beginJournal(m, rollbackDir, "2024-05-01T13:45:10.2Z");
  }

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
  std::string backup(const std::string& target) const { return (fs::path(journal.RollbackDir) / target).string(); }
  std::string staged(const updateFile& entry) const {
    return (fs::path(stage) / "files" / (entry.Target + ".new")).string();
  }
};

struct itemView {
  std::string Target;
  bool Existed;
  bool operator==(const itemView&) const = default;
};
std::vector<itemView> itemsOf(const updateState& journal) {
  std::vector<itemView> items;
  for (const auto& item : journal.Items) items.push_back({item.Target, item.Existed});
  return items;
}
void PrintTo(const itemView& item, std::ostream* out) { *out << "{" << item.Target << ", " << item.Existed << "}"; }

// The phases as most tests use them: the journal file goes beside the rollback directory
// (which exists even when the install path is odd), and no running program is in the way.
using updater::backupTargets;
using updater::replaceTargets;
entryFailure backupTargets(const std::string& install, const manifest& m, updateState& journal) {
  updateJournal file;
  return backupTargets(install, m, journal, file, journal.RollbackDir + ".journal.json");
}
replaceFailure replaceTargets(const std::string& install, const std::string& stage, const manifest& m) {
  return replaceTargets(install, stage, m, std::string());
}

TEST(Transaction, BacksUpReplacesAndRestoresAFullInstall) {
  const auto t = fourTargets();
  installFixture f(t, {t[2]});

  const entryFailure backedUp = backupTargets(f.install, f.m, f.journal);
  ASSERT_FALSE(backedUp.err) << backedUp.err.message;
  EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{t[0], true}, {t[1], true}, {t[2], false}, {t[3], true}}));
  for (const auto& target : t) {
    if (target == t[2]) {
      EXPECT_FALSE(exists(f.backup(target)));
    } else {
      EXPECT_EQ(readFile(f.backup(target)), oldBytes(target)) << target;
    }
  }

  const replaceFailure replaced = replaceTargets(f.install, f.stage, f.m);
  ASSERT_EQ(replaced.Step, replaceFailure::step::none) << replaced.err.message;
  for (const auto& target : t) EXPECT_EQ(readFile(f.installed(target)), newBytes(target)) << target;

  // The same journal undoes the whole update, also after it succeeded.
  const error restored = restore(f.journal, f.install);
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
    std::function<void(installFixture&)> breakSecond;
    replaceFailure::step expectedStep;
  };
  const failureCase cases[] = {
      {"staged file missing",
       [](installFixture& f) { fs::remove(f.staged(f.m.Files[1])); }, replaceFailure::step::copy},
      {"staged file with other bytes than the manifest says",
       [](installFixture& f) { writeFile(f.staged(f.m.Files[1]), "tampered bytes of the same kind"); },
       replaceFailure::step::verify},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = fourTargets();
    installFixture f(t, {t[0]});  // the first file is new to this install
    ASSERT_FALSE(backupTargets(f.install, f.m, f.journal).err);
    c.breakSecond(f);

    const replaceFailure failed = replaceTargets(f.install, f.stage, f.m);
    EXPECT_EQ(failed.Step, c.expectedStep);
    EXPECT_EQ(failed.Target, t[1]);
    EXPECT_EQ(static_cast<bool>(failed.err), c.expectedStep == replaceFailure::step::copy) << failed.err.message;
    EXPECT_EQ(readFile(f.installed(t[0])), newBytes(t[0]));  // replaced before the failure
    EXPECT_EQ(readFile(f.installed(t[2])), oldBytes(t[2]));  // never touched

    const error restored = restore(f.journal, f.install);
    ASSERT_FALSE(restored) << restored.message;
    EXPECT_FALSE(exists(f.installed(t[0])));
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_EQ(readFile(f.installed(t[i])), oldBytes(t[i])) << t[i];
  }
}

TEST(Transaction, ABackupFailureOnTheThirdEntryKeepsTheFirstTwoBackups) {
  struct failureCase {
    const char* name;
    std::function<void(installFixture&, const std::string& target)> breakThird;
    std::function<std::string(const installFixture&, const std::string& target)> namedPath;
  };
  const failureCase cases[] = {
      {"folder in place of the backup file",
       [](installFixture& f, const std::string& target) { writeFile(f.backup(target) + "/inside.txt", "x"); },
       [](const installFixture& f, const std::string& target) { return f.backup(target); }},
      {"folder in place of the installed file",
       [](installFixture& f, const std::string& target) {
         fs::remove(f.installed(target));
         writeFile(f.installed(target) + "/inside.txt", "x");
       },
       [](const installFixture& f, const std::string& target) { return f.installed(target); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = fourTargets();
    installFixture f;
    c.breakThird(f, t[2]);

    const entryFailure failed = backupTargets(f.install, f.m, f.journal);
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.Target, t[2]);
    EXPECT_NE(failed.err.message.find(c.namedPath(f, t[2])), std::string::npos) << failed.err.message;
    EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{t[0], true}, {t[1], true}}));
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
  installFixture f(t, {t[2]});

  const entryFailure failed = backupTargets(f.install, f.m, f.journal);
  ASSERT_TRUE(failed.err);
  EXPECT_FALSE(failed.err.notFound);
  EXPECT_EQ(failed.Target, t[2]);
  // Every status is asked before the first copy.
  EXPECT_TRUE(f.journal.Items.empty());
  EXPECT_FALSE(exists(f.backup(t[0])));
}

#ifndef _WIN32
TEST(Transaction, AnInstallDirectoryBehindALinkLoopFailsTheBackup) {
  installFixture f;
  const std::string loop = f.dir.at("loop");
  fs::create_symlink(loop, loop);
  const std::string installDir = (fs::path(loop) / "install").string();

  const entryFailure failed = backupTargets(installDir, f.m, f.journal);
  ASSERT_TRUE(failed.err);
  EXPECT_FALSE(failed.err.notFound);
  EXPECT_EQ(failed.Target, f.m.Files[0].Target);
  EXPECT_TRUE(f.journal.Items.empty());
}
#endif

// A path that runs through a regular file cannot name anything: the system says
// "path not found" (ENOTDIR on POSIX), so the files count as absent and a restore
// has nothing to remove.
TEST(Transaction, AnInstallPathThroughARegularFileHoldsNoFiles) {
  installFixture f;
  writeFile(f.dir.at("plain.txt"), "a file, not a folder");
  const std::string installDir = (fs::path(f.dir.at("plain.txt")) / "install").string();

  const entryFailure backedUp = backupTargets(installDir, f.m, f.journal);
  ASSERT_FALSE(backedUp.err) << backedUp.err.message;
  ASSERT_EQ(f.journal.Items.size(), 4u);
  for (const auto& item : f.journal.Items) EXPECT_FALSE(item.Existed) << item.Target;

  const error restored = restore(f.journal, installDir);
  EXPECT_FALSE(restored) << restored.message;
  EXPECT_EQ(readFile(f.dir.at("plain.txt")), "a file, not a folder");
}

TEST(Transaction, RestoreCarriesOnPastFailuresAndReturnsTheFirst) {
  const auto t = fourTargets();
  installFixture f;
  ASSERT_FALSE(backupTargets(f.install, f.m, f.journal).err);
  for (const auto& target : t) writeFile(f.installed(target), "changed by a failed update");
  fs::remove(f.backup(t[1]));
  fs::remove(f.backup(t[3]));

  const error restored = restore(f.journal, f.install);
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
  installFixture f(t, {t[0], t[1], t[2], t[3]});
  f.journal.Items = {{t[0], false}, {t[1], false}, {t[2], false}, {t[3], false}};
  // t[0] stays absent; t[1] is there read-only; t[2] is a folder that is not empty.
  writeFile(f.installed(t[1]), "created by the update");
  fs::permissions(f.installed(t[1]), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  writeFile(f.installed(t[2]) + "/inside.txt", "x");
  writeFile(f.installed(t[3]), "created by the update");

  const error restored = restore(f.journal, f.install);
  ASSERT_TRUE(restored);  // only the folder stands in the way
  EXPECT_NE(restored.message.find(f.installed(t[2])), std::string::npos) << restored.message;
  EXPECT_FALSE(exists(f.installed(t[0])));
  EXPECT_FALSE(exists(f.installed(t[1])));
  EXPECT_FALSE(exists(f.installed(t[3])));
  EXPECT_EQ(readFile(f.installed(t[2]) + "/inside.txt"), "x");

  fs::remove_all(f.installed(t[2]));
  const error again = restore(f.journal, f.install);
  EXPECT_FALSE(again) << again.message;
}

TEST(Transaction, KeepsTargetBlanksAndLetterCaseInEveryName) {
#ifdef _WIN32
  const std::string odd = "  QEL_VYN_Core.EXE";  // Win32 names drop trailing blanks
#else
  const std::string odd = "  QEL_VYN_Core.EXE ";
#endif
  installFixture f({odd});
  ASSERT_FALSE(backupTargets(f.install, f.m, f.journal).err);
  EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{odd, true}}));
  EXPECT_EQ(readFile(f.backup(odd)), oldBytes(odd));

  const replaceFailure replaced = replaceTargets(f.install, f.stage, f.m);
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
  installFixture f;
  // A disabled second entry for the first target, and one for a fifth file; neither
  // has a staged file.
  updateFile duplicate = f.m.Files[0];
  duplicate.Enabled = false;
  duplicate.Source = "payload/not_staged.new";
  f.m.Files.insert(f.m.Files.begin() + 1, duplicate);
  writeFile(f.installed("extra.dll"), "old extra");
  f.addEntry("extra.dll", "new extra", false);

  ASSERT_FALSE(backupTargets(f.install, f.m, f.journal).err);
  EXPECT_EQ(itemsOf(f.journal), (std::vector<itemView>{{t[0], true}, {t[1], true}, {t[2], true}, {t[3], true}}));
  EXPECT_FALSE(exists(f.backup("extra.dll")));

  const replaceFailure replaced = replaceTargets(f.install, f.stage, f.m);
  ASSERT_EQ(replaced.Step, replaceFailure::step::none) << replaced.err.message;
  EXPECT_EQ(readFile(f.installed("extra.dll")), "old extra");
  EXPECT_EQ(readFile(f.installed(t[0])), newBytes(t[0]));
}

TEST(Transaction, RollbackDirectoryIsAStampedFolderUnderUpdates) {
  struct stampCase {
    std::string installDir;
    platform::calendarTime utc;
    std::string expected;  // with '/'
  };
  const auto at = [](int y, int mo, int d, int h, int mi, int s, std::int32_t ns) {
    platform::calendarTime c;
    c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s, c.nanoseconds = ns;
    return c;
  };
  const stampCase cases[] = {
      {"inst", at(2024, 5, 1, 13, 45, 10, 123456789), "inst/updates/launcher_rollback/20240501T134510.123456789Z"},
      {"inst//", at(1999, 12, 31, 23, 59, 59, 5), "inst/updates/launcher_rollback/19991231T235959.000000005Z"},
      {"", at(2030, 1, 2, 3, 4, 5, 0), "updates/launcher_rollback/20300102T030405.000000000Z"},
      {"a/../b", at(2024, 2, 29, 0, 0, 0, 100000000), "b/updates/launcher_rollback/20240229T000000.100000000Z"},
  };
  for (const auto& c : cases) {
    std::string expected = c.expected;
    for (auto& ch : expected) {
      if (ch == '/') ch = platform::kPathSeparator;
    }
    const std::string path = rollbackDirectoryPath(c.installDir, c.utc);
    EXPECT_EQ(path, expected);
    EXPECT_EQ(path.size() - path.find_last_of(platform::kPathSeparator) - 1, 26u) << path;
  }
}

}  // namespace
}  // namespace updater
