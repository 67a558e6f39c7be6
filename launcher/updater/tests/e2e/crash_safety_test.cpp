// The updater killed (SIGKILL, TerminateProcess) at many points of an applying run, over
// many runs: whatever moment the kill lands on, every target holds its complete old or
// its complete new bytes, every file in the rollback directory is a complete copy of
// the old file of its name, nothing is replaced before all backups are complete, and the
// stage stays intact until the run has recorded its success. Then "-recover" puts every
// target back to its old bytes (or leaves the new ones of an update already recorded),
// and running the updater again with the same staged update finishes it.
//
// The kill delays are spread from 0 to a little past the length of one whole run
// (measured first on the same machine), with a fixed seed, so that the outcome is
// repeatable and kills land inside the copies of the multi-MiB files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>

#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::milliseconds;

#ifdef _WIN32
// Each process start under wine costs far more than here: fewer, equally spread runs.
constexpr int kKilledRuns = 20;
#else
constexpr int kKilledRuns = 60;
#endif
// Bounds the test's own time on a slow or busy machine: the runs left then are skipped.
// How many runs fit is never judged.
constexpr auto kTimeBudget = std::chrono::seconds(150);
constexpr std::size_t kFileSize = 4u << 20;
constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ull;

// mt19937_64's output is fixed by the standard; the distributions are not, so the
// few derived values are computed here.
double unitInterval(std::mt19937_64& generator) { return static_cast<double>(generator() >> 11) * 0x1.0p-53; }

std::string pseudoRandomBytes(std::mt19937_64& generator, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = generator();
    std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, size - at));
  }
  return bytes;
}

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) names.insert(entry.path().filename().string());
  return names;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPrefixOf(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Where in the run a kill landed, as told by what it left.
struct tally {
  int beforeBackups = 0;      // nothing copied yet
  int duringBackups = 0;      // some backups made, every target still old
  int duringReplacement = 0;  // some targets new, some old
  int afterReplacement = 0;   // every target new, success not yet recorded
  int completed = 0;          // the run recorded its success (or ended by itself)
  int insideCopy = 0;         // a temporary file of a copy was left behind
  int recovered = 0;          // killed runs recovered, then finished by a second run
};

// One staged release of four multi-MiB files, and a fresh install directory per run
// holding the four old files. The test launcher stands in for the launcher; its stop
// file is there from the start, so that a launcher started by a run confirms its health
// and then ends by itself instead of staying up. runChildKilledAfter returns only once
// every launcher that a run started has ended, so that nothing writes while we look.
struct crashRig {
  scratchDir root;
  std::map<std::string, std::string> oldFiles;
  std::map<std::string, std::string> newFiles;
  releaseFixture release;
  std::string manifestBytes;
  std::string signatureBytes;
  std::vector<std::string> installs;

  crashRig() {
    std::mt19937_64 generator(kSeed);
    const std::string launcher = readFile(programPath("test_launcher"));
    for (const auto target : requiredTargets) {
      const std::string name(target);
      // A runnable launcher: the test launcher with data appended.
      const bool isLauncher = name == "qel_vyn_launcher.exe";
      const std::size_t size = isLauncher ? std::max(kFileSize, launcher.size() + (1u << 20)) : kFileSize;
      // Old and new differ in length too, so that neither can pass for the other.
      std::string oldBytes = pseudoRandomBytes(generator, size);
      std::string newBytes = pseudoRandomBytes(generator, size + 4099);
      if (isLauncher) {
        oldBytes.replace(0, launcher.size(), launcher);
        newBytes.replace(0, launcher.size(), launcher);
      }
      oldFiles[name] = std::move(oldBytes);
      newFiles[name] = std::move(newBytes);
    }
    stage();
  }

  void stage() {
    release = makeRelease(root.at(""), newFiles);
    manifestBytes = readFile(release.manifestPath);
    signatureBytes = readFile(release.signaturePath);
  }

  bool stageIsIntact() const {
    if (readFile(release.manifestPath) != manifestBytes || readFile(release.signaturePath) != signatureBytes) return false;
    if (namesIn(release.stageDir + "/files").size() != newFiles.size()) return false;
    for (const auto& [name, bytes] : newFiles) {
      if (readFile(release.stageDir + "/files/" + name) != bytes) return false;
    }
    return true;
  }

  std::string freshInstall(const std::string& name) {
    const std::string install = root.at(name);
    fs::create_directories(install);
    for (const auto& [target, bytes] : oldFiles) writeFile(install + "/" + target, bytes);
    fs::permissions(install + "/qel_vyn_launcher.exe", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    writeFile(install + "/test_launcher_stop", "");
    installs.push_back(install);
    return install;
  }

  std::vector<std::string> arguments(const std::string& install, const std::string& token) const {
    return {"-stage", release.stageDir, "-manifest", release.manifestPath, "-sig", release.signaturePath,
            "-install-dir", install, "-restart", install + "/qel_vyn_launcher.exe", "-health-token", token};
  }

  // Drops the big files of a finished run; what a launcher still holds goes at the end.
  static void discard(const std::string& install) {
    std::error_code ignored;
    fs::remove_all(fs::path(install) / "updates" / "launcher_rollback", ignored);
    for (const auto target : requiredTargets) {
      fs::remove(fs::path(install) / std::string(target), ignored);
      fs::remove(fs::path(install) / (std::string(target) + ".tmp"), ignored);
    }
  }
};

// Checks everything a run may have left in `install`, whether it was killed or ended by
// itself, and tells where in the run it stopped.
void inspect(const crashRig& rig, const std::string& install, tally& seen) {
  int oldCount = 0;
  int newCount = 0;
  bool temporaryLeft = false;

  // The install directory: each target whole, old or new; a temporary file of the
  // replacement only ever holds a beginning of the new bytes.
  for (const auto& name : namesIn(install)) {
    if (rig.oldFiles.count(name) != 0) {
      const std::string bytes = readFile(install + "/" + name);
      if (bytes == rig.oldFiles.at(name)) {
        ++oldCount;
      } else if (bytes == rig.newFiles.at(name)) {
        ++newCount;
      } else {
        ADD_FAILURE() << name << " holds neither its old nor its new bytes (" << bytes.size() << " bytes)";
      }
    } else if (endsWith(name, ".tmp") && rig.newFiles.count(name.substr(0, name.size() - 4)) != 0) {
      temporaryLeft = true;
      EXPECT_TRUE(isPrefixOf(readFile(install + "/" + name), rig.newFiles.at(name.substr(0, name.size() - 4)))) << name;
    } else if (name != "updates" && name.rfind("test_launcher", 0) != 0) {  // the test launcher's own files
      ADD_FAILURE() << "unexpected entry in the install directory: " << name;
    }
  }
  EXPECT_EQ(oldCount + newCount, 4) << "a target is missing";

  // The rollback directory: one per run; every file in it the complete old file of its
  // name, or a temporary file holding a beginning of it.
  const std::string rollbackBase = install + "/updates/launcher_rollback";
  const std::set<std::string> rollbackDirs = namesIn(rollbackBase);
  EXPECT_LE(rollbackDirs.size(), 1u);
  std::size_t backups = 0;
  for (const auto& dir : rollbackDirs) {
    for (const auto& name : namesIn(rollbackBase + "/" + dir)) {
      const std::string bytes = readFile(rollbackBase + "/" + dir + "/" + name);
      if (rig.oldFiles.count(name) != 0) {
        ++backups;
        EXPECT_TRUE(bytes == rig.oldFiles.at(name)) << "backup " << name << " is not the old file (" << bytes.size()
                                                    << " bytes)";
      } else if (endsWith(name, ".tmp") && rig.oldFiles.count(name.substr(0, name.size() - 4)) != 0) {
        temporaryLeft = true;
        EXPECT_TRUE(isPrefixOf(bytes, rig.oldFiles.at(name.substr(0, name.size() - 4)))) << "backup " << name;
      } else {
        ADD_FAILURE() << "unexpected entry in the rollback directory: " << name;
      }
    }
  }
  // Nothing is replaced before every backup is complete.
  if (oldCount < 4) {
    EXPECT_EQ(backups, 4u) << "a target was replaced before all backups were made";
  }

  // The state file is written whole, and only after every target is in place; until
  // then the stage is untouched.
  const std::string statePath = install + "/updates/launcher_last_update.json";
  const bool recorded = exists(statePath);
  if (recorded) {
    const std::string state = readFile(statePath);
    EXPECT_EQ(newCount, 4);
    EXPECT_TRUE(endsWith(state, "  ]\n}\n")) << state;
    EXPECT_NE(state.find("\"sequence\": " + std::to_string(rig.release.sequence)), std::string::npos) << state;
  } else {
    EXPECT_TRUE(rig.stageIsIntact()) << "the stage changed before the update was recorded";
  }

  // A killed run writes no log line; only a completed one writes its success line.
  const std::string logPath = install + "/updates/launcher_updater.log";
  if (exists(logPath) && !readFile(logPath).empty()) {
    EXPECT_TRUE(recorded) << readFile(logPath);
    for (const auto& message : logMessages(logPath)) EXPECT_EQ(message.rfind("[OK] ", 0), 0u) << message;
  }

  if (temporaryLeft) ++seen.insideCopy;
  if (recorded) {
    ++seen.completed;
  } else if (newCount == 4) {
    ++seen.afterReplacement;
  } else if (newCount > 0) {
    ++seen.duringReplacement;
  } else if (backups > 0 || temporaryLeft) {
    ++seen.duringBackups;
  } else {
    ++seen.beforeBackups;
  }
}

TEST(CrashSafety, KilledAnywhereLeavesWholeFilesCompleteBackupsAndARecoverableUpdate) {
  crashRig rig;
  const auto testStart = std::chrono::steady_clock::now();

  // Two whole runs first: they must succeed, and the longer spans the kill delays.
  microseconds span{0};
  for (const std::string name : {"whole0", "whole1"}) {
    if (!rig.stageIsIntact()) rig.stage();
    const std::string install = rig.freshInstall(name);
    const auto whole =
        runChildKilledAfter(updaterPath(), rig.arguments(install, name), rig.root.at(""), std::chrono::minutes(2));
    ASSERT_TRUE(whole.started);
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(whole.exitCode, 0) << readFile(install + "/updates/launcher_updater.log");
    tally wholeRun;
    inspect(rig, install, wholeRun);
    ASSERT_EQ(wholeRun.completed, 1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    crashRig::discard(install);
    span = std::max(span, whole.lifetime);
  }

  // Delays from 0 to a little past the end of a whole run, one in each of as many equal
  // slices, squared so that they lie denser early on, where the copies are (the later
  // part of a run mostly waits for the launcher's health marker); in shuffled order.
  std::mt19937_64 generator(kSeed ^ 0x6b696c6cull);
  std::vector<microseconds> delays;
  for (int i = 0; i < kKilledRuns; ++i) {
    const double slice = (i + unitInterval(generator)) / kKilledRuns;
    const double fraction = slice * slice * 1.1;
    delays.push_back(microseconds(static_cast<std::int64_t>(fraction * static_cast<double>(span.count()))));
  }
  for (int i = kKilledRuns - 1; i > 0; --i) std::swap(delays[i], delays[generator() % static_cast<std::uint64_t>(i + 1)]);

  tally seen;
  int runs = 0;
  for (const auto delay : delays) {
    if (std::chrono::steady_clock::now() - testStart > kTimeBudget) break;
    const std::string name = "run" + std::to_string(runs);
    SCOPED_TRACE(name + ", kill after " + std::to_string(delay.count()) + " us of a whole run of " +
                 std::to_string(span.count()) + " us");
    if (!rig.stageIsIntact()) rig.stage();  // an earlier run completed and removed it
    const std::string install = rig.freshInstall(name);
    const auto outcome = runChildKilledAfter(updaterPath(), rig.arguments(install, name), rig.root.at(""), delay);
    ASSERT_TRUE(outcome.started);
    if (!outcome.killed) {
      EXPECT_EQ(outcome.exitCode, 0) << readFile(install + "/updates/launcher_updater.log");
    }
    inspect(rig, install, seen);

    // Recovery: -recover puts the old files back (an update already recorded stays), and
    // the same staged update, run again, finishes the job.
    if (outcome.killed) {
      const bool recorded = exists(install + "/updates/launcher_last_update.json");
      const auto recovered = runChildKilledAfter(updaterPath(), {"-recover", "-install-dir", install}, rig.root.at(""),
                                                 std::chrono::minutes(2));
      EXPECT_FALSE(recovered.killed);
      EXPECT_EQ(recovered.exitCode, 0) << readFile(install + "/updates/launcher_updater.log");
      EXPECT_FALSE(exists(install + "/updates/launcher_update_journal.json"));
      for (const auto& [target, bytes] : recorded ? rig.newFiles : rig.oldFiles) {
        EXPECT_TRUE(readFile(install + "/" + target) == bytes) << target << " after -recover";
      }

      if (!rig.stageIsIntact()) rig.stage();
      const auto again = runChildKilledAfter(updaterPath(), rig.arguments(install, name + "again"), rig.root.at(""),
                                             std::chrono::minutes(2));
      EXPECT_FALSE(again.killed);
      EXPECT_EQ(again.exitCode, 0) << readFile(install + "/updates/launcher_updater.log");
      for (const auto& [target, bytes] : rig.newFiles) {
        EXPECT_TRUE(readFile(install + "/" + target) == bytes) << target << " after the second run";
      }
      EXPECT_TRUE(exists(install + "/updates/launcher_last_update.json"));
      ++seen.recovered;
    }
    crashRig::discard(install);
    ++runs;
    if (::testing::Test::HasFatalFailure()) return;
  }

  std::cout << "[ crash    ] " << runs << " runs over a whole run of " << span.count() / 1000
            << " ms: before backups " << seen.beforeBackups << ", during backups " << seen.duringBackups
            << ", during replacement " << seen.duringReplacement << ", after replacement " << seen.afterReplacement
            << ", completed " << seen.completed << "; inside a copy " << seen.insideCopy << ", recovered "
            << seen.recovered << "\n";
  // Where the kills landed depends on the machine's speed, so it is reported, not judged.
  if (seen.insideCopy == 0 || seen.duringBackups + seen.duringReplacement == 0) {
    std::cout << "[ crash    ] note: no kill landed inside the transaction's copies on this run\n";
  }
}

}  // namespace
}  // namespace updater::testing
