// The previous launcher, started again after a rolled-back update, is started once the run
// has told its attempt to the end and let go of the install: started earlier, it found the
// install locked (as if an update still ran, so a launcher built like the example one left
// at once) and the attempt's record without its ending.
#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

// The number of the last traced point of `operation` on a path ending with `tail`.
long lastPointOf(const std::vector<std::string>& points, const std::string& operation, const std::string& tail) {
  long last = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (const long n = pointOf({points[i]}, operation, tail)) last = n;
  }
  return last;
}

TEST(LauncherRestart, ThePreviousLauncherStartsOnceTheRunHasEndedAndLetGoOfTheInstall) {
  launcherInstall f;
  f.stageRelease("exit 134");
  // Where a whole run of this kind begins to write its attempt record for the last time.
  long lastRecord = 0;
  {
    launcherInstall traced;
    traced.release = f.release;
    writeFile(traced.install + "/test_launcher_mode.txt", "exit 134\n");
    const std::string trace = f.root.at("trace.txt");
    ASSERT_EQ(runWithFaults(traced.applyArguments(), traced.root.at(""), "trace=" + trace).exitCode,
              exit_status::kHandshakeRolledBack);
    lastRecord = lastPointOf(traceOf(trace), "create", "/updates/launcher_last_attempt.json.tmp");
    f.stageRelease("exit 134");
  }
  ASSERT_GT(lastRecord, 0);

  // There the run waits, for a while, for the restarted launcher to say what it found.
  writeFile(f.install + "/test_launcher_note_what_you_see", "");
  const std::string seen = f.install + "/test_launcher_seen.txt";
  const auto outcome =
      runWithFaults(f.applyArguments(), f.root.at(""), "wait=" + std::to_string(lastRecord) + ":" + seen);
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRolledBack) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsOldFiles());
  const std::atomic<bool> never{false};
  ASSERT_TRUE(awaitFile(seen, "\n", never)) << "the previous launcher was not started again";
  EXPECT_EQ(readFile(seen), "update running: no, last attempt ended: yes\n");
}

}  // namespace
}  // namespace updater::testing
