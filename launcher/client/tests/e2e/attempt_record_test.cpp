// The record of the last attempt, as a launcher reads it at its next start: written by
// the real updater for every way an applying or recovering run ends, and read back
// through the launcher kit.
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_attempt.h"

namespace launcher_client {
namespace {

using namespace updater::testing;
namespace fs = std::filesystem;

lastAttempt attemptOf(const launcherInstall& f) {
  auto read = readLastAttempt(f.install);
  EXPECT_TRUE(read) << read.err.message;
  return read.value;
}

// What every finished record holds, whatever the status.
void expectFinished(const lastAttempt& a, const launcherInstall& f, int status) {
  EXPECT_EQ(a.Status, std::optional<int>(status));
  EXPECT_TRUE(a.EndedAt.has_value());
  EXPECT_FALSE(a.StartedAt.empty());
  EXPECT_EQ(a.Lines, updater::testing::logMessages(f.logPath()));
}

TEST(AttemptRecord, EveryQuickEndingOfAnApplyingRunIsRecorded) {
  struct endingCase {
    const char* name;
    std::function<void(launcherInstall&)> make;
    int status;
    bool verified;  // release and sequence known
    std::optional<bool> restored;
  };
  const endingCase cases[] = {
      {"applied", [](launcherInstall&) {}, exit_status::kSuccess, true, std::nullopt},
      {"signature rejected",
       [](launcherInstall& f) { writeFile(f.release.manifestPath, readFile(f.release.manifestPath) + " "); },
       exit_status::kRejected, false, std::nullopt},
      {"below the installed sequence",
       [](launcherInstall& f) {
         updater::updateState state;
         state.UpdatedAt = "2026-01-01T00:00:00Z";
         state.Release = "9";
         state.Sequence = 9;
         state.RollbackDir = "r";
         ASSERT_FALSE(updater::writeState(lastUpdatePath(f.install), state));
       },
       exit_status::kRejected, true, std::nullopt},
      {"staged file changed",
       [](launcherInstall& f) { writeFile(f.release.stageDir + "/files/vyninjector.exe", "other bytes"); },
       exit_status::kStagedInvalid, true, std::nullopt},
      {"replacement failed, restore worked",
       [](launcherInstall& f) { writeFile(f.installed("qel_vyn_core.exe.tmp") + "/inside", "x"); },
       exit_status::kReplaceFailed, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcherInstall f;
    f.stageRelease("confirm");
    c.make(f);
    EXPECT_EQ(f.run(f.applyArguments()).exitCode, c.status) << readFile(f.logPath());
    const lastAttempt a = attemptOf(f);
    EXPECT_EQ(a.Mode, attemptMode::apply);
    expectFinished(a, f, c.status);
    EXPECT_EQ(a.Release, c.verified ? "1.2.3" : "");
    EXPECT_EQ(a.Sequence, c.verified ? 7 : 0);
    EXPECT_EQ(a.Restored, c.restored);
    EXPECT_FALSE(a.RecoveredInterrupted);
    EXPECT_FALSE(a.LauncherExitCode.has_value());
  }
}

// A replacement fails, and so does putting the first file back: the record tells the
// launcher that the files are mixed (restored false), which the status alone does not.
TEST(AttemptRecord, AFailedRestoreIsToldApartFromAWorkingOne) {
  launcherInstall f;
  f.stageRelease("confirm");
  const long point = tracedPoint(f, "create", "/install/qel_vyn_core.exe.tmp");
  ASSERT_GT(point, 0);
  const std::string blocks = "block=" + std::to_string(point) + ":" + f.installed("qel_vyn_core.exe.tmp") +
                             ";block=" + std::to_string(point) + ":" + f.installed("qel_vyn_launcher.exe.tmp");
  EXPECT_EQ(runWithFaults(f.applyArguments(), f.root.at(""), blocks).exitCode, exit_status::kReplaceFailed);
  const lastAttempt a = attemptOf(f);
  expectFinished(a, f, exit_status::kReplaceFailed);
  EXPECT_EQ(a.Restored, std::optional<bool>(false));
  ASSERT_EQ(a.Lines.size(), 2u);
  EXPECT_EQ(a.Lines[1].rfind("[ROLLBACK][ERROR] ", 0), 0u) << a.Lines[1];
}

TEST(AttemptRecord, AKilledRunLeavesItsRecordOpen) {
  launcherInstall f;
  f.stageRelease("confirm");
  const long point = tracedPoint(f, "rename", "/install/qel_vyn_core.exe");
  ASSERT_GT(point, 0);
  EXPECT_EQ(runWithFaults(f.applyArguments(), f.root.at(""), "kill=" + std::to_string(point)).exitCode,
            kKilledAtFaultPoint);
  const lastAttempt a = attemptOf(f);
  EXPECT_EQ(a.Mode, attemptMode::apply);
  EXPECT_FALSE(a.Status.has_value());
  EXPECT_FALSE(a.EndedAt.has_value());
  EXPECT_TRUE(a.Lines.empty());

  // The launcher's recovery then writes a record of its own.
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess);
  const lastAttempt recovered = attemptOf(f);
  EXPECT_EQ(recovered.Mode, attemptMode::recover);
  expectFinished(recovered, f, exit_status::kSuccess);
  EXPECT_EQ(recovered.Release, "1.2.3");
  EXPECT_EQ(recovered.Sequence, 7);
  EXPECT_EQ(recovered.Restored, std::optional<bool>(true));
  EXPECT_TRUE(recovered.RecoveredInterrupted);
  EXPECT_EQ(recovered.Lines,
            std::vector<std::string>{"[ROLLBACK] recovered interrupted update release=1.2.3 sequence=7"});
  EXPECT_TRUE(f.holdsOldFiles());
}

TEST(AttemptRecord, ARecoveryWithNothingToDoOrThatFailsIsRecorded) {
  launcherInstall f;
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kSuccess);
  lastAttempt a = attemptOf(f);
  EXPECT_EQ(a.Mode, attemptMode::recover);
  expectFinished(a, f, exit_status::kSuccess);
  EXPECT_EQ(a.Release, "");
  EXPECT_FALSE(a.Restored.has_value());
  EXPECT_FALSE(a.RecoveredInterrupted);

  f.leaveInterruptedUpdate({"qel_vyn_core.exe"});
  for (const auto& dir : f.rollbackDirs()) fs::remove(dir + "/qel_vyn_core.exe");  // quarantined, say
  EXPECT_EQ(f.run(recoverArguments(f.install)).exitCode, exit_status::kRecoveryFailed);
  a = attemptOf(f);
  EXPECT_EQ(a.Restored, std::optional<bool>(false));
  EXPECT_FALSE(a.RecoveredInterrupted);
  ASSERT_FALSE(a.Lines.empty());
  EXPECT_EQ(a.Lines.back().rfind("[ROLLBACK][ERROR] ", 0), 0u) << a.Lines.back();
}

// A new launcher that crashes at once: the log says so before the time-out line, the
// record keeps its exit code, and the run does not wait out the 20 s handshake for a
// launcher that can no longer confirm. One that confirms and then ends has confirmed.
TEST(AttemptRecord, ANewLauncherThatEndsBeforeConfirmingIsNotedWithItsExitCode) {
  launcherInstall f;
  f.stageRelease("exit 134");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kHandshakeRolledBack) << readFile(f.logPath());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the handshake ran out instead";
  EXPECT_EQ(logMessages(f.logPath()),
            (std::vector<std::string>{"[WARN] new launcher exited with code 134 before confirming its health",
                                      "[ERROR] new launcher health handshake timed out; rolling back"}));
  const lastAttempt a = attemptOf(f);
  expectFinished(a, f, exit_status::kHandshakeRolledBack);
  EXPECT_EQ(a.LauncherExitCode, std::optional<std::int64_t>(134));
  EXPECT_EQ(a.Restored, std::optional<bool>(true));
  EXPECT_TRUE(f.holdsOldFiles());

  launcherInstall confirmedThenGone;
  confirmedThenGone.stageRelease("confirm-and-exit");
  EXPECT_EQ(confirmedThenGone.run(confirmedThenGone.applyArguments()).exitCode, exit_status::kSuccess)
      << readFile(confirmedThenGone.logPath());
  EXPECT_EQ(logMessages(confirmedThenGone.logPath()),
            std::vector<std::string>{"[OK] launcher self-update applied release=1.2.3 sequence=7"});
  EXPECT_FALSE(attemptOf(confirmedThenGone).LauncherExitCode.has_value());
}

}  // namespace
}  // namespace launcher_client
