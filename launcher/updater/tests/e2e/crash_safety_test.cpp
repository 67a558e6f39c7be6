// The updater killed at every point where it changes the disk, deterministically: a test
// build of it (qel_vyn_updater_faults) ends itself, as a crash or a power cut would, right
// before the n-th change (a create, a first write into a file, a sync, a rename, a
// removal) of an applying run, for every n of a whole run in turn. It runs as a launcher
// runs it: the installed updater, started from the install. Each time the launcher then
// takes its documented first step at start — the example launcher, running from the
// install, recovers an interrupted update (with the journal's copy of the updater when the
// install has lost its own) — and the install must be whole: all four files old, or all
// new once the update was recorded; no journal left. The same staged update, run again,
// then ends with status 0.
#include <iostream>

#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kKilledStatus = 77;               // how the test build ends itself at a fault point
constexpr auto kWhole = std::chrono::hours(1);  // never killed from outside

// The release: the example launcher and the fault-point updater, each with a tag of its
// release appended so that old and new differ, and two small files.
struct crashRig {
  scratchDir root;
  std::map<std::string, std::string> oldFiles;
  std::map<std::string, std::string> newFiles;
  releaseFixture release;

  crashRig() {
    const std::string launcher = readFile(programPath("example_launcher"));
    const std::string updater = readFile(programPath("qel_vyn_updater_faults"));
    oldFiles = {{"qel_vyn_launcher.exe", launcher + "\nrelease 1\n"},
                {"qel_vyn_updater.exe", updater + "\nrelease 1\n"},
                {"qel_vyn_core.exe", "core of release 1"},
                {"vyninjector.exe", "injector of release 1"}};
    newFiles = {{"qel_vyn_launcher.exe", launcher + "\nrelease 2\n"},
                {"qel_vyn_updater.exe", updater + "\nrelease 2\n"},
                {"qel_vyn_core.exe", "core of release 2, longer"},
                {"vyninjector.exe", "injector of release 2, longer"}};
    stage();
  }

  void stage() { release = makeRelease(root.at(""), newFiles); }
  // Only a run that recorded its update removes the stage (see stageIntact).
  void restageWhenGone() {
    if (!exists(release.manifestPath) || !exists(release.stageDir + "/files/vyninjector.exe")) stage();
  }

  // The manifest, its signature and every staged file, as stage() wrote them.
  bool stageIntact() const {
    const std::string manifest = manifestText(release);
    bool same = exists(release.manifestPath) && readFile(release.manifestPath) == manifest &&
                exists(release.signaturePath) && readFile(release.signaturePath) == signatureDocument(manifest);
    for (const auto& [target, bytes] : newFiles) {
      const std::string path = release.stageDir + "/files/" + target;
      same = same && exists(path) && readFile(path) == bytes;
    }
    return same;
  }

  std::string freshInstall(const std::string& name) const {
    const std::string install = root.at(name);
    fs::create_directories(install);
    for (const auto& [target, bytes] : oldFiles) writeFile(install + "/" + target, bytes);
    for (const std::string program : {"qel_vyn_launcher.exe", "qel_vyn_updater.exe"}) {
      fs::permissions(install + "/" + program, fs::perms::owner_all, fs::perm_options::add);
    }
    return install;
  }

  std::vector<std::string> arguments(const std::string& install, const std::string& token) const {
    return {"-stage",        release.stageDir,
            "-manifest",     release.manifestPath,
            "-sig",          release.signaturePath,
            "-install-dir",  install,
            "-restart",      install + "/qel_vyn_launcher.exe",
            "-health-token", token};
  }

  // Runs the installed updater with a fault plan and waits until it, and everything it
  // started, has ended.
  interruptedOutcome runInstalled(const std::string& install, const std::string& token,
                                  const std::string& faults) const {
    return runChildKilledAfter(install + "/qel_vyn_updater.exe", arguments(install, token), root.at(""), kWhole,
                               std::chrono::seconds(60), {"UPDATER_TEST_FAULTS=" + faults});
  }

  // The launcher's start as a user would make it, while nothing else runs.
  interruptedOutcome startLauncher(const std::string& install) const {
    return runChildKilledAfter(install + "/qel_vyn_launcher.exe", {}, install, kWhole);
  }

  // Every target whole: all old or all new; says which.
  enum class state { oldFiles, newFiles, mixed };
  state installState(const std::string& install) const {
    bool allOld = true, allNew = true;
    for (const auto& [target, bytes] : oldFiles) {
      const std::string path = install + "/" + target;
      const std::string now = exists(path) ? readFile(path) : std::string("(missing)");
      allOld = allOld && now == bytes;
      allNew = allNew && now == newFiles.at(target);
    }
    return allOld ? state::oldFiles : allNew ? state::newFiles : state::mixed;
  }

  static void discard(const std::string& install) {
    std::error_code ignored;
    fs::remove_all(install, ignored);
  }
};

// The points of a whole run, one per line of its trace.
std::vector<std::string> tracedPoints(crashRig& rig) {
  const std::string install = rig.freshInstall("traced");
  const std::string trace = rig.root.at("trace.txt");
  const auto whole = rig.runInstalled(install, "traced", "trace=" + trace);
  EXPECT_EQ(whole.exitCode, exit_status::kSuccess) << readFile(layoutOf(install).Log);
  EXPECT_EQ(rig.installState(install), crashRig::state::newFiles);
  auto points = traceOf(trace);
  crashRig::discard(install);
  return points;
}

TEST(CrashSafety, KilledAtEveryPointTheLaunchersFirstStepLeavesAWholeInstall) {
  crashRig rig;
  const std::vector<std::string> points = tracedPoints(rig);
  ASSERT_GT(points.size(), 40u);
  ASSERT_FALSE(::testing::Test::HasFailure());

  int killed = 0, recovered = 0, keptNew = 0;
  for (std::size_t n = 1; n <= points.size(); ++n) {
    SCOPED_TRACE("killed before point " + points[n - 1]);
    rig.restageWhenGone();
    const std::string install = rig.freshInstall(std::string("p").append(std::to_string(n)));
    const std::string log = layoutOf(install).Log;

    const auto run = rig.runInstalled(install, std::string("t").append(std::to_string(n)),
                                      std::string("kill=").append(std::to_string(n)));
    ASSERT_TRUE(run.started);
    // Every point of a whole run is reached again: the run is the same each time.
    EXPECT_EQ(run.exitCode, kKilledStatus) << "point " << n << " was not reached";
    if (run.exitCode == kKilledStatus) ++killed;
    // A killed run leaves its attempt record open, or none yet.
    const std::string attempt = layoutOf(install).LastAttempt;
    if (exists(attempt)) {
      EXPECT_NE(readFile(attempt).find("\"status\": null"), std::string::npos) << readFile(attempt);
    }
    // The stage goes only with a recorded update: until then another try needs all of it.
    if (!exists(layoutOf(install).LastUpdate)) {
      EXPECT_TRUE(rig.stageIntact());
    }

    // The launcher's first step at start.
    const bool interrupted = exists(layoutOf(install).Journal);
    const auto start = rig.startLauncher(install);
    EXPECT_EQ(start.exitCode, 0) << readFile(install + "/example_launcher.log") << readFile(log);
    EXPECT_FALSE(exists(layoutOf(install).Journal)) << readFile(log);
    const bool recorded = exists(layoutOf(install).LastUpdate);
    const auto state = rig.installState(install);
    EXPECT_EQ(state, recorded ? crashRig::state::newFiles : crashRig::state::oldFiles)
        << readFile(install + "/example_launcher.log") << readFile(log);
    // A temporary copy that the cut-short run left beside a target is gone too.
    for (const auto& [target, bytes] : rig.oldFiles) {
      if (interrupted) {
        EXPECT_FALSE(exists(install + "/" + target + ".tmp")) << target;
      }
    }
    if (interrupted && !recorded) ++recovered;
    if (recorded) ++keptNew;

    // The same update again, from the install as the start left it.
    rig.restageWhenGone();
    const auto again = rig.runInstalled(install, "again" + std::to_string(n), "");
    EXPECT_EQ(again.exitCode, exit_status::kSuccess) << readFile(log);
    EXPECT_EQ(rig.installState(install), crashRig::state::newFiles);
    EXPECT_FALSE(exists(layoutOf(install).Journal));
    crashRig::discard(install);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << "[ crash    ] " << points.size() << " points of a whole run, killed at " << killed << "; " << recovered
            << " recovered to the old files, " << keptNew << " kept the recorded update\n";
  // Points both before and after the update was recorded are among them.
  EXPECT_GT(recovered, 0);
  EXPECT_GT(keptNew, 0);
}

}  // namespace
}  // namespace updater::testing
