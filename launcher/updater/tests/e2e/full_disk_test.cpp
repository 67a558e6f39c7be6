// A real full disk: an install on a small tmpfs of its own. A run that would not fit ends
// before it changes anything and says how much room is missing; a disk that fills up at
// any write of a run (the fault-point updater fills it there: support/faulty_updater_main.cpp)
// still ends with a whole install, the previous files in place and no journal, with
// nothing for anybody to do; the same update then applies once there is room again.
// Linux only, as root: nothing else can mount a file system for a test.
#ifdef __linux__

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::minutes(5);  // only a broken run comes near it

// An install on a tmpfs of 32 MiB: the launcher (the test launcher, 2 to 3 MiB) and three
// files of 256 KiB; the release is staged outside it.
struct smallDiskInstall {
  scratchDir root;
  std::string disk = root.at("disk");
  std::string install = disk + "/install";
  std::string filler = disk + "/filler";
  std::string unavailable;  // why no tmpfs could be mounted
  releaseFixture release;

  smallDiskInstall() {
    fs::create_directories(disk);
    if (::geteuid() != 0) {
      unavailable = "only root can mount a file system (a tmpfs of 32 MiB)";
      return;
    }
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0755") != 0) {
      unavailable = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
      return;
    }
    fs::create_directories(install);
    for (const auto target : requiredTargets) writeFile(installed(std::string(target)), oldBytes(std::string(target)));
    fs::copy_file(programPath("test_launcher"), installed("qel_vyn_launcher.exe"),
                  fs::copy_options::overwrite_existing);
    writeFile(install + "/test_launcher_mode.txt", "confirm\n");
    stage();
  }

  ~smallDiskInstall() {
    if (!unavailable.empty()) return;
    std::error_code ignored;
    fs::remove(filler, ignored);
    writeFile(install + "/test_launcher_stop", "");
    ::umount2(disk.c_str(), MNT_DETACH);
  }

  static std::string oldBytes(const std::string& name) { return std::string(256 * 1024, 'o') + name; }
  static std::string newBytes(const std::string& name) { return std::string(256 * 1024 + 4096, 'n') + name; }

  void stage() {
    std::map<std::string, std::string> files;
    for (const auto target : requiredTargets) files[std::string(target)] = newBytes(std::string(target));
    files["qel_vyn_launcher.exe"] = readFile(programPath("test_launcher")) + "\nrelease 2\n";
    release = makeRelease(root.at(""), files);
  }

  std::string installed(const std::string& name) const { return install + "/" + name; }
  std::string logPath() const { return layoutOf(install).Log; }
  std::string journalPath() const { return layoutOf(install).Journal; }

  std::vector<std::string> arguments(const std::string& token) const {
    return {"-stage",        release.stageDir,
            "-manifest",     release.manifestPath,
            "-sig",          release.signaturePath,
            "-install-dir",  install,
            "-restart",      installed("qel_vyn_launcher.exe"),
            "-health-token", token};
  }

  // A run as a launcher starts it; whatever it started is ended once it has ended.
  interruptedOutcome run(const std::string& program, const std::string& token, const std::string& faults = "") const {
    return runChildKilledAfter(programPath(program), arguments(token), root.at(""), kLimit,
                               std::chrono::milliseconds(0), {"UPDATER_TEST_FAULTS=" + faults});
  }

  bool holdsOldFiles() const {
    bool same = readFile(installed("qel_vyn_launcher.exe")) == readFile(programPath("test_launcher"));
    for (const auto target : requiredTargets) {
      if (target != "qel_vyn_launcher.exe")
        same = same && readFile(installed(std::string(target))) == oldBytes(std::string(target));
    }
    return same;
  }

  bool holdsNewFiles() const {
    bool same = true;
    for (const auto& [name, content] : release.files) same = same && readFile(installed(name)) == content;
    return same;
  }

  std::uint64_t available() const {
    struct statvfs info {};
    return ::statvfs(disk.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize : 0;
  }

  // Fills the disk until `room` bytes are left.
  void leaveRoom(std::uint64_t room) const {
    const std::uint64_t free = available();
    ASSERT_GT(free, room);
    std::ofstream(filler, std::ios::binary) << std::string(static_cast<std::size_t>(free - room), '\0');
  }
};

// Each message the log holds, from an earlier run's line on. That line comes first so
// that the log has a block with room left in it: a full disk can still take the lines
// that say what happened.
void seedLog(const smallDiskInstall& d) { writeFile(d.logPath(), "2024-05-01T13:45:10Z an earlier run\r\n"); }

TEST(FullDisk, ARunThatWouldNotFitChangesNothingAndSaysHowMuchRoomIsMissing) {
  smallDiskInstall d;
  if (!d.unavailable.empty()) GTEST_SKIP() << d.unavailable;
  seedLog(d);
  d.leaveRoom(2 * 1024 * 1024);
  if (::testing::Test::HasFatalFailure()) return;

  const auto refused = d.run("qel_vyn_updater", "tok1");
  EXPECT_EQ(refused.exitCode, exit_status::kBackupFailed);
  const auto messages = logMessages(d.logPath());
  ASSERT_EQ(messages.size(), 2u);
  static const std::regex line(
      R"(\[ERROR\] not enough disk space in (.*): (\d+) bytes are missing \((\d+) needed, (\d+) available\))");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(messages[1], parts, line)) << messages[1];
  EXPECT_EQ(parts[1].str(), d.install);
  const auto missing = std::stoull(parts[2].str());
  const auto needed = std::stoull(parts[3].str());
  const auto available = std::stoull(parts[4].str());
  EXPECT_EQ(missing, needed - available);
  EXPECT_GT(missing, 0u);
  // The backups alone take more than the 2 MiB that were left.
  EXPECT_GT(needed, 3u * 256 * 1024 + fs::file_size(d.installed("qel_vyn_launcher.exe")));
  EXPECT_TRUE(d.holdsOldFiles());
  EXPECT_FALSE(exists(d.journalPath()));
  EXPECT_FALSE(exists(layoutOf(d.install).RollbackRoot));
  EXPECT_TRUE(exists(d.release.manifestPath));

  fs::remove(d.filler);
  const auto applied = d.run("qel_vyn_updater", "tok2");
  EXPECT_EQ(applied.exitCode, exit_status::kSuccess) << readFile(d.logPath());
  EXPECT_TRUE(d.holdsNewFiles());
}

// The points of a whole run on the small disk at which it makes a file, one per line.
std::vector<std::string> tracedCreations(const std::string& trace) {
  std::vector<std::string> creations;
  for (const auto& point : traceOf(trace)) {
    if (point.find(" create ") != std::string::npos) creations.push_back(point);
  }
  return creations;
}

long pointNumber(const std::string& point) { return std::atol(point.c_str()); }

TEST(FullDisk, ADiskThatFillsUpAtAnyWriteLeavesTheInstallWhole) {
  std::vector<std::string> creations;
  std::string traceFile;
  {
    smallDiskInstall traced;
    if (!traced.unavailable.empty()) GTEST_SKIP() << traced.unavailable;
    traceFile = traced.root.at("trace.txt");
    ASSERT_EQ(traced.run("qel_vyn_updater_faults", "traced", "trace=" + traceFile).exitCode, exit_status::kSuccess)
        << readFile(traced.logPath());
    creations = tracedCreations(traceFile);
  }
  // Where the disk fills up, and how the run must end: the first line it writes, and its status.
  struct fillCase {
    std::string name;
    long point = 0;
    int status = 0;
    std::string line;
  };
  std::vector<fillCase> cases;
  auto firstCreation = [&](const std::string& tail) -> long {
    for (const auto& point : creations) {
      if (point.size() >= tail.size() && point.compare(point.size() - tail.size(), tail.size(), tail) == 0) {
        return pointNumber(point);
      }
    }
    return 0;
  };
  const long journal = firstCreation("/updates/launcher_update_journal.json.tmp");
  const long firstBackup = firstCreation("/qel_vyn_launcher.exe.tmp");  // in the rollback folder, before any target's
  cases.push_back(
      {"the first write of the journal", journal, exit_status::kBackupFailed, "[ERROR] rollback journal: "});
  cases.push_back(
      {"the first backup", firstBackup, exit_status::kBackupFailed, "[ERROR] backup qel_vyn_launcher.exe: "});
  // The journal's last rewrite before the first replacement.
  long lastJournal = 0;
  const long firstReplacement = firstCreation("/install/qel_vyn_launcher.exe.tmp");
  for (const auto& point : creations) {
    if (pointNumber(point) < firstReplacement && point.find("launcher_update_journal.json.tmp") != std::string::npos) {
      lastJournal = pointNumber(point);
    }
  }
  cases.push_back({"the journal's mark that replacement begins", lastJournal, exit_status::kBackupFailed,
                   "[ERROR] rollback journal: "});
  for (const auto target : requiredTargets) {
    cases.push_back({"the replacement of " + std::string(target),
                     firstCreation("/install/" + std::string(target) + ".tmp"), exit_status::kReplaceFailed,
                     "[ERROR] replace " + std::string(target) + ": "});
  }
  cases.push_back({"the state record", firstCreation("/updates/launcher_last_update.json.tmp"),
                   exit_status::kHandshakeRolledBack, "[ERROR] state record: "});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " (point " + std::to_string(c.point) + ")");
    ASSERT_GT(c.point, 0) << "the traced run never got there";
    smallDiskInstall d;
    seedLog(d);
    const auto outcome = d.run("qel_vyn_updater_faults", "full", "fill=" + std::to_string(c.point) + ":" + d.filler);
    EXPECT_EQ(outcome.exitCode, c.status) << readFile(d.logPath());
    EXPECT_TRUE(exists(d.filler));
    const auto messages = logMessages(d.logPath());
    ASSERT_GE(messages.size(), 2u) << readFile(d.logPath());
    EXPECT_EQ(messages[1].rfind(c.line, 0), 0u) << messages[1];
    for (const auto& message : messages) EXPECT_EQ(message.find("[ROLLBACK][ERROR]"), std::string::npos) << message;
    // Whole, with nothing left to do: the previous files, and no journal.
    EXPECT_TRUE(d.holdsOldFiles());
    EXPECT_FALSE(exists(d.journalPath()));
    EXPECT_FALSE(exists(layoutOf(d.install).LastUpdate));
    for (const auto target : requiredTargets) EXPECT_FALSE(exists(d.installed(std::string(target) + ".tmp"))) << target;

    // Room again: the same update applies.
    fs::remove(d.filler);
    const auto again = d.run("qel_vyn_updater", "again");
    EXPECT_EQ(again.exitCode, exit_status::kSuccess) << readFile(d.logPath());
    EXPECT_TRUE(d.holdsNewFiles());
  }
}

}  // namespace
}  // namespace updater::testing

#endif
