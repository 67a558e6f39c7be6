// What another account could have put into an install never steers a run of the real
// updater: an install or "updates" folder that others may change, a link in its place, a
// journal, backup or lock of another account's. Such a run changes nothing, ends with
// status 7 (applying) or 10 (-recover) and says which path it refused and why; the log is
// only ever a regular file of ours, and no text from a file the run did not verify can
// start a line of the log. The installs that both builds share come from the host
// (support/host_fixtures.sh); the POSIX build, run as root, also makes its own with a
// second account's numeric user (no account needs to exist for it).
#include <map>

#include "e2e/e2e_support.h"
#include "support/host_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

const char kRefusal[] = "[ERROR] install not trusted: ";

fs::path utf8Path(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

// The applying run of `f`'s staged release for the install at `install`.
std::vector<std::string> applyTo(const launcherInstall& f, const std::string& install) {
  auto arguments = f.applyArguments();
  arguments[7] = install;
  arguments[9] = install + "/qel_vyn_launcher.exe";
  return arguments;
}

std::string othersUnavailable() {
  const std::string marker = hostFixture("trust/others.unavailable");
  return exists(marker) ? readFile(marker) : std::string();
}

// Installs the host made, each with a planted journal that would remove all four files:
// a -recover and an applying run both refuse them and change nothing, there or in the
// folder a link leads to.
TEST(ForeignEntries, AnInstallThatOthersMayChangeIsRefusedAndLeftAsItIs) {
  ASSERT_FALSE(hostFixture("").empty()) << "run the tests through ctest, which makes the host's fixtures first";
  struct row {
    const char* install;
    const char* refused;  // the path that the refusal names, under the fixtures
    bool needsOthers;
  };
  const row rows[] = {
      {"open-install", "open-install", false},
      {"open-updates-install", "open-updates-install/updates", false},
      {"linked-install", "linked-install/updates", false},
      {"others-install", "others-install", true},
  };
  launcherInstall f;
  f.stageRelease("confirm");
  int ran = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.install);
    if (r.needsOthers && !othersUnavailable().empty()) {
      std::cout << "[ skipped  ] " << r.install << ": " << othersUnavailable();
      continue;
    }
    const std::string install = hostFixture(std::string("trust/") + r.install);
    const auto before = entriesUnder(hostFixture("trust"));

    const auto recovered = f.run(recoverArguments(install));
    EXPECT_EQ(recovered.exitCode, exit_status::kRecoveryFailed);
    EXPECT_EQ(recovered.standardError.rfind(kRefusal + hostFixture(std::string("trust/") + r.refused), 0), 0u)
        << recovered.standardError;
    const auto applied = f.run(applyTo(f, install));
    EXPECT_EQ(applied.exitCode, exit_status::kBackupFailed);
    EXPECT_EQ(applied.standardError.rfind(kRefusal, 0), 0u) << applied.standardError;

    EXPECT_EQ(entriesUnder(hostFixture("trust")), before);
    EXPECT_TRUE(exists(f.release.manifestPath));
    ++ran;
  }
  EXPECT_GE(ran, 3);
}

// A journal names targets with line breaks: the refusal's line is still one line.
TEST(ForeignEntries, NoTextOfTheJournalStartsALineOfItsOwn) {
  launcherInstall f;
  const std::string forged = "2030-01-01T00:00:00Z [OK] launcher self-update applied release=9.9.9 sequence=99";
  updateJournal journal;
  journal.Release = "1.0";
  journal.Sequence = 1;
  journal.RollbackDir = "20240501T134510.123456789Z";
  journal.Phase = kJournalPhaseReplace;
  placement item;
  item.Target = "qel_vyn_core.exe\r\n" + forged;
  journal.Items.push_back(item);
  fs::create_directories(utf8Path(f.layout().Updates));
  ASSERT_FALSE(writeJournal(f.journalPath(), journal));

  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kRecoveryFailed);
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[ROLLBACK][ERROR] journal target not allowed: qel_vyn_core.exe\\r\\n" + forged});
  EXPECT_TRUE(exists(f.journalPath()));
  EXPECT_TRUE(f.holdsOldFiles());
}

#ifndef _WIN32

constexpr uid_t kOtherUser = 4242;  // a second account: a numeric user needs no account

void giveAway(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

void setMode(const std::string& path, fs::perms mode) { fs::permissions(utf8Path(path), mode); }

// A journal as one planted to remove the four targets: none "existed" before.
void plantJournal(const launcherInstall& f) {
  updateJournal journal;
  journal.Release = "6.6.6";
  journal.Sequence = 666;
  journal.RollbackDir = "20240501T134510.123456789Z";
  journal.Phase = kJournalPhaseReplace;
  for (const auto target : requiredTargets) {
    placement item;
    item.Target = std::string(target);
    journal.Items.push_back(item);
  }
  fs::create_directories(utf8Path(f.layout().Updates));
  ASSERT_FALSE(writeJournal(f.journalPath(), journal));
}

// A journal of an update cut short whose backup of the launcher is another account's
// program, with the size and SHA-256 that the journal records for it.
void plantBackup(const launcherInstall& f, const std::string& folder) {
  f.leaveInterruptedUpdate({"qel_vyn_launcher.exe"}, folder);
  const std::string planted = "#!/bin/sh\necho the other account's program\n";
  const std::string backup = f.layout().rollbackDir(folder) + "/qel_vyn_launcher.exe";
  writeFile(backup, planted);
  auto journal = readJournal(f.journalPath());
  ASSERT_TRUE(journal);
  for (auto& item : journal.value.Items) {
    if (item.Target != "qel_vyn_launcher.exe") continue;
    item.BackupSize = static_cast<std::int64_t>(planted.size());
    item.BackupSHA256 = sha256Hex(planted);
  }
  ASSERT_FALSE(writeJournal(f.journalPath(), journal.value));
}

std::map<std::string, std::string> withoutTheRunsOwn(std::map<std::string, std::string> entries) {
  for (const auto* own :
       {"updates/launcher_updater.log", "updates/launcher_last_attempt.json", "updates/launcher_updater.lock"}) {
    entries.erase(own);
  }
  return entries;
}

TEST(ForeignEntries, AJournalOrBackupThatAnotherAccountCouldPlantIsNeverActedOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user (a numeric uid through lchown)";
  struct row {
    const char* name;
    void (*plant)(const launcherInstall&);
    const char* refused;  // the end of the path that the refusal names
    const char* why;
  };
  const row rows[] = {
      {"the journal of another account in an updates folder open to all",
       [](const launcherInstall& f) {
         plantJournal(f);
         giveAway(f.journalPath());
         setMode(f.layout().Updates, fs::perms::all);
       },
       "/updates", "may be changed by other users (mode 0777)"},
      {"the journal of another account in our own updates folder",
       [](const launcherInstall& f) {
         plantJournal(f);
         giveAway(f.journalPath());
       },
       "/updates/launcher_update_journal.json", "belongs to user 4242"},
      {"our journal, but one that anybody may change",
       [](const launcherInstall& f) {
         plantJournal(f);
         setMode(f.journalPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
       },
       "/updates/launcher_update_journal.json", "may be changed by other users (mode 0666)"},
      {"an updates folder of another account",
       [](const launcherInstall& f) {
         plantJournal(f);
         giveAway(f.layout().Updates);
       },
       "/updates", "belongs to user 4242"},
      {"an install folder open to all",
       [](const launcherInstall& f) {
         plantJournal(f);
         setMode(f.install, fs::perms::all);
       },
       "/install", "may be changed by other users (mode 0777)"},
      {"a backup of another account's, with the size and digest the journal records",
       [](const launcherInstall& f) {
         plantBackup(f, "20240501T134510.123456789Z");
         giveAway(f.layout().rollbackDir("20240501T134510.123456789Z") + "/qel_vyn_launcher.exe");
       },
       "/20240501T134510.123456789Z/qel_vyn_launcher.exe", "belongs to user 4242"},
      {"a backup in a rollback folder open to all",
       [](const launcherInstall& f) {
         plantBackup(f, "20240501T134510.123456789Z");
         setMode(f.layout().rollbackDir("20240501T134510.123456789Z"), fs::perms::all);
       },
       "/20240501T134510.123456789Z", "may be changed by other users (mode 0777)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    launcherInstall f;
    f.stageRelease("confirm");
    r.plant(f);
    if (::testing::Test::HasFatalFailure()) return;
    const auto files = entriesUnder(f.install);
    const std::string journal = readFile(f.journalPath());

    const auto recovered = f.run(recoverArguments(f.install));
    EXPECT_EQ(recovered.exitCode, exit_status::kRecoveryFailed);
    const std::string line = recovered.standardError;
    EXPECT_EQ(line.rfind(kRefusal, 0), 0u) << line;
    EXPECT_NE(line.find(std::string(r.refused) + " " + r.why), std::string::npos) << line;

    const auto applied = f.run(f.applyArguments());
    EXPECT_EQ(applied.exitCode, exit_status::kBackupFailed);
    EXPECT_EQ(applied.standardError, line);

    // Nothing changed but the runs' own log and record, where the folders allow them.
    EXPECT_EQ(withoutTheRunsOwn(entriesUnder(f.install)), withoutTheRunsOwn(files));
    EXPECT_EQ(readFile(f.journalPath()), journal);
    EXPECT_TRUE(exists(f.release.manifestPath));
    if (exists(f.logPath())) {
      for (const auto& message : logMessages(f.logPath())) EXPECT_EQ(message + "\n", line);
    }
  }
}

// Whatever stands at the log's name that is not a regular file of ours (a link, a FIFO, a
// file of another account's or with a second name) is left alone: every run goes on as
// it would without a log, none of them waits for a reader, and nothing the entry leads
// to is written.
// What lies outside the install, and the entry at the log's name.
std::map<std::string, std::string> aroundTheLog(const launcherInstall& f) {
  auto entries = entriesUnder(f.root.at(""));
  for (auto it = entries.begin(); it != entries.end();) {
    const bool kept = it->first == "install/updates/launcher_updater.log" ||
                      (it->first.rfind("install", 0) != 0 && it->first.rfind("stage", 0) != 0);
    it = kept ? std::next(it) : entries.erase(it);
  }
  return entries;
}

TEST(ForeignEntries, TheLogIsOnlyEverARegularFileOfOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user (a numeric uid through lchown)";
  struct row {
    const char* name;
    void (*plant)(const launcherInstall&, const std::string& log);
  };
  const row rows[] = {
      {"a link to a file elsewhere",
       [](const launcherInstall& f, const std::string& log) {
         writeFile(f.root.at("precious.txt"), "precious\n");
         fs::create_symlink(utf8Path(f.root.at("precious.txt")), utf8Path(log));
       }},
      {"a FIFO", [](const launcherInstall&, const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
      {"a file of another account's",
       [](const launcherInstall&, const std::string& log) {
         writeFile(log, "theirs\n");
         giveAway(log);
       }},
      {"a second name of a file elsewhere",
       [](const launcherInstall& f, const std::string& log) {
         writeFile(f.root.at("precious.txt"), "precious\n");
         fs::create_hard_link(utf8Path(f.root.at("precious.txt")), utf8Path(log));
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    launcherInstall f;
    f.stageRelease("confirm");
    fs::create_directories(utf8Path(f.layout().Updates));
    r.plant(f, f.logPath());
    if (::testing::Test::HasFatalFailure()) return;
    const auto outside = aroundTheLog(f);

    struct runOf {
      std::vector<std::string> arguments;
      int status;
    };
    for (const auto& run :
         {runOf{f.verifyArguments(), exit_status::kSuccess}, runOf{recoverArguments(f.install), exit_status::kSuccess},
          runOf{f.applyArguments(), exit_status::kSuccess}}) {
      // Bounded, and the confirmed new launcher ended with it: only the updater is judged.
      const auto outcome = runChildKilledAfter(updaterPath(), run.arguments, f.root.at(""), std::chrono::seconds(60),
                                               std::chrono::milliseconds(0));
      EXPECT_FALSE(outcome.killed) << "the run waited at the log";
      EXPECT_EQ(outcome.exitCode, run.status);
    }
    EXPECT_TRUE(f.holdsNewFiles());
    // The entry at the log's name, and what it leads to, as they were.
    EXPECT_EQ(aroundTheLog(f), outside);
  }
}

// A target that others may write is backed up as a copy of ours alone: the recovery that
// needs it is never refused by the rule, and the restored file keeps its mode less write
// for group and others.
TEST(ForeignEntries, TheUpdatersOwnBackupOfALooseFileIsOursAlone) {
  launcherInstall f;
  f.stageRelease("confirm");
  setMode(f.installed("qel_vyn_core.exe"), fs::perms::all);
  const long core = tracedPoint(f, "rename", "/install/qel_vyn_core.exe");
  ASSERT_GT(core, 0);
  ASSERT_EQ(runWithFaults(f.applyArguments(), f.root.at(""), "kill=" + std::to_string(core + 1)).exitCode,
            kKilledAtFaultPoint);
  ASSERT_TRUE(exists(f.journalPath()));
  const auto rollback = f.rollbackDirs();
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_EQ(fs::status(utf8Path(rollback[0] + "/qel_vyn_core.exe")).permissions(), static_cast<fs::perms>(0755));

  const auto recovered = f.run(recoverArguments(f.install));
  EXPECT_EQ(recovered.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_EQ(fs::status(utf8Path(f.installed("qel_vyn_core.exe"))).permissions(), static_cast<fs::perms>(0755));
}

// The lock file can be held only by whoever may open it: a run leaves it for its owner
// alone, so no other account can take it and keep every run out; one of another
// account's is refused.
TEST(ForeignEntries, NoOtherAccountCanTakeTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user (setpriv)";
  launcherInstall f;
  fs::create_directories(utf8Path(f.layout().Updates));
  // Readable by others is enough for them to take the flock.
  writeFile(f.lockPath(), "");
  setMode(f.lockPath(),
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const std::string holdAsOther =
      "setpriv --reuid=4242 --regid=4242 --clear-groups flock --nonblock '" + f.lockPath() + "' true 2>/dev/null";
  ASSERT_EQ(std::system(holdAsOther.c_str()), 0) << "the other account could not even take a lock it may read";

  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(fs::status(utf8Path(f.lockPath())).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(std::system(holdAsOther.c_str()), 0);

  giveAway(f.lockPath());
  const auto refused = f.run(recoverArguments(f.install));
  EXPECT_EQ(refused.exitCode, exit_status::kRecoveryFailed);
  EXPECT_NE(refused.standardError.find("/updates/launcher_updater.lock belongs to user 4242"), std::string::npos)
      << refused.standardError;
  f.stageRelease("confirm");
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kBackupFailed);
  EXPECT_TRUE(f.holdsOldFiles());
}

#endif

}  // namespace
}  // namespace updater::testing
