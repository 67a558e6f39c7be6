// Whole updates with the real updater and the test launcher, and every way they can end.
#include <fstream>
#include <functional>

#include "e2e/e2e_support.h"
#include "launcher_contract/last_attempt_record.h"

namespace updater::testing {
namespace {

// Splits at line ends without keeping them. Empty lines count, a last line without an end is kept,
// and a final line end adds nothing: "a\n\n" gives "a" and "", while "" gives no lines at all. The
// launcher's run list depends on this, because a run without arguments is an empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // Without a further line end, end is npos and the length is huge; substr cuts it at the end of
    // the text.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

int launcherPid(const launcherInstall& f) {
  for (int i = 0; i < 50 && !exists(f.install + "/test_launcher.pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::atoi(readFile(f.install + "/test_launcher.pid").c_str());
}

TEST(Update, AppliesConfirmsRecordsAndCleansUp) {
  launcherInstall f;
  f.stageRelease("confirm");
  const auto outcome = f.run(f.applyArguments());
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(logMessages(f.logPath()),
            std::vector<std::string>{"[OK] launcher self-update applied release=1.2.3 sequence=7"});
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_FALSE(exists(f.release.stageDir));
  EXPECT_FALSE(exists(f.layout().healthMarker("tok123")));

  // The new launcher was started with its token and is still running.
  EXPECT_EQ(lines(readFile(f.install + "/test_launcher_runs.txt")),
            std::vector<std::string>{"--update-health-token tok123"});
  const int pid = launcherPid(f);
  EXPECT_TRUE(processIsRunning(pid));

  // The rollback directory keeps the previous files.
  const auto rollback = f.rollbackDirs();
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_EQ(readFile(rollback[0] + "/qel_vyn_core.exe"), "old qel_vyn_core.exe");
  EXPECT_EQ(readFile(rollback[0] + "/qel_vyn_launcher.exe"), readFile(programPath("test_launcher")));

  const std::string state = readFile(f.layout().LastUpdate);
  const std::regex layout(
      "\\{\n"
      "  \"updated_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d*[1-9])?Z\",\n"
      "  \"release\": \"1\\.2\\.3\",\n"
      "  \"sequence\": 7,\n"
      "  \"rollback_dir\": \"[^\"]*launcher_rollback[^\"]*\\d{8}T\\d{6}\\.\\d{9}Z\",\n"
      "  \"items\": \\[\n"
      "    \\{\n      \"target\": \"qel_vyn_launcher\\.exe\",\n      \"existed\": true\n    \\},\n"
      "    \\{\n      \"target\": \"qel_vyn_core\\.exe\",\n      \"existed\": true\n    \\},\n"
      "    \\{\n      \"target\": \"vyninjector\\.exe\",\n      \"existed\": true\n    \\},\n"
      "    \\{\n      \"target\": \"qel_vyn_updater\\.exe\",\n      \"existed\": true\n    \\}\n"
      "  \\]\n"
      "\\}\n");
  EXPECT_TRUE(std::regex_match(state, layout)) << state;
  killProcess(pid);
}

TEST(Update, TokenWithBlanksIsUsedAsGiven) {
  launcherInstall f;
  f.stageRelease("confirm");
  // A blank may lead and stand inside; one at the end is refused (no Windows file name ends in one).
  const auto outcome = f.run(f.applyArguments(" tok 1"));
  EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_EQ(lines(readFile(f.install + "/test_launcher_runs.txt")),
            std::vector<std::string>{"--update-health-token  tok 1"});
  EXPECT_TRUE(f.holdsNewFiles());
}

TEST(Update, MissingTargetIsCreatedAndRecordedAsNotExisting) {
  launcherInstall f;
  std::filesystem::remove(f.installed("vyninjector.exe"));
  f.stageRelease("confirm");
  const auto outcome = f.run(f.applyArguments());
  ASSERT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  const std::string state = readFile(f.layout().LastUpdate);
  EXPECT_NE(state.find("\"target\": \"vyninjector.exe\",\n      \"existed\": false"), std::string::npos) << state;
}

// How an update that does not go through ends: each case breaks one thing, and the run
// must end with its status, log exactly its lines and leave the install as the case says.
// No case confirms an update, so none leaves a record of one; every run records its attempt.
struct endingCase {
  const char* name;
  const char* launcherMode;  // what the staged test launcher does when started
  int status;
  // Breaks what the case breaks and runs the updater; fills in `expected`, the log lines the
  // run must write, each whole or, ending in "...", as the line's beginning.
  std::function<childOutcome(launcherInstall&, std::vector<std::string>& expected)> run;
  // The rest of what the case leaves behind.
  std::function<void(const launcherInstall&, const std::vector<std::string>& messages)> check;
};

void expectLines(const std::vector<std::string>& messages, const std::vector<std::string>& expected) {
  ASSERT_EQ(messages.size(), expected.size()) << ::testing::PrintToString(messages);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = expected[i];
    if (line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(messages[i].rfind(line.substr(0, line.size() - 3), 0), 0u) << messages[i];
    } else {
      EXPECT_EQ(messages[i], line);
    }
  }
}

const endingCase endingCases[] = {
    {"LauncherThatCannotStartRollsBackWithStatus9", "confirm", exit_status::kRestartFailed,
     [](launcherInstall& f, std::vector<std::string>& expected) {
       auto arguments = f.applyArguments();
       arguments[9] = f.installed("no_such_launcher.exe");
       expected = {"[ERROR] restart new launcher: ..."};
       return f.run(arguments);
     },
     [](const launcherInstall& f, const std::vector<std::string>&) {
       EXPECT_TRUE(f.holdsOldFiles());
       EXPECT_TRUE(exists(f.release.stageDir));
     }},
    {"BackupFailureOnTheThirdEntryChangesNothing", "confirm", exit_status::kBackupFailed,
     [](launcherInstall& f, std::vector<std::string>& expected) {
       // A folder where the third installed file should be cannot be backed up.
       std::filesystem::remove(f.installed("vyninjector.exe"));
       writeFile(f.installed("vyninjector.exe") + "/inside", "x");
       expected = {"[ERROR] backup vyninjector.exe: ..."};
       return f.run(f.applyArguments());
     },
     [](const launcherInstall& f, const std::vector<std::string>&) {
       EXPECT_EQ(readFile(f.installed("qel_vyn_core.exe")), "old qel_vyn_core.exe");
       const auto rollback = f.rollbackDirs();
       ASSERT_EQ(rollback.size(), 1u);
       EXPECT_TRUE(exists(rollback[0] + "/qel_vyn_launcher.exe"));
       EXPECT_TRUE(exists(rollback[0] + "/qel_vyn_core.exe"));
       EXPECT_FALSE(exists(f.installed("test_launcher_runs.txt")));
     }},
    {"ReplacementFailureIsRolledBackAfterTheWait", "confirm", exit_status::kReplaceFailed,
     [](launcherInstall& f, std::vector<std::string>& expected) {
       // A process the updater must wait for; while it waits the stage loses a file.
       blockingProcess blocker;
       EXPECT_GT(blocker.pid, 0);
       backgroundRun run(updaterPath(), f.applyArgumentsWaitingFor(blocker.pid), f.root.at(""));
       EXPECT_TRUE(f.awaitLock(run.done));  // proven, and now waiting for the blocker
       std::filesystem::remove(f.release.stageDir + "/files/vyninjector.exe");
       blocker.end();
       expected = {"[ERROR] replace vyninjector.exe: ..."};
       return run.join();
     },
     [](const launcherInstall& f, const std::vector<std::string>&) {
       EXPECT_TRUE(f.holdsOldFiles());
       EXPECT_FALSE(exists(f.installed("qel_vyn_core.exe.tmp")));
     }},
    // The real limit of 30 s.
    {"ProcessThatOutlivesTheWaitEndsWithStatus6", "confirm", exit_status::kWaitFailed,
     [](launcherInstall& f, std::vector<std::string>& expected) {
       blockingProcess blocker;
       EXPECT_GT(blocker.pid, 0);
       const auto started = std::chrono::steady_clock::now();
       const auto outcome = f.run(f.applyArgumentsWaitingFor(blocker.pid));
       EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(29));
       expected = {"[ERROR] timeout waiting for PID " + std::to_string(blocker.pid)};
       return outcome;
     },
     [](const launcherInstall& f, const std::vector<std::string>&) {
       EXPECT_TRUE(f.rollbackDirs().empty());
       EXPECT_TRUE(f.holdsOldFiles());
     }},
    {"MissedConfirmationRestoresAndStartsThePreviousLauncher", "never", exit_status::kHandshakeRolledBack,
     [](launcherInstall& f, std::vector<std::string>& expected) {
       expected = {"[ERROR] new launcher health handshake timed out; rolling back"};
       return f.run(f.applyArguments());
     },
     [](const launcherInstall& f, const std::vector<std::string>&) {
       EXPECT_TRUE(f.holdsOldFiles());
       // The new launcher with the token, then the restored one without arguments.
       const std::string runs = f.installed("test_launcher_runs.txt");
       for (int i = 0; i < 50 && lines(readFile(runs)).size() < 2; ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
       }
       EXPECT_EQ(lines(readFile(runs)), (std::vector<std::string>{"--update-health-token tok123", ""}));
     }},
    {"MissedConfirmationWithAFailedRestoreEndsWithStatus10", "never", exit_status::kHandshakeRestoreFailed,
     [](launcherInstall& f, std::vector<std::string>& expected) {
       childOutcome outcome;
       std::thread updaterRun([&] { outcome = f.run(f.applyArguments()); });
       // Once the new launcher runs, a backup disappears: the restore cannot put it back.
       for (int i = 0; i < 100 && !exists(f.installed("test_launcher_runs.txt")); ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
       }
       for (const auto& dir : f.rollbackDirs()) std::filesystem::remove(dir + "/qel_vyn_core.exe");
       updaterRun.join();
       expected = {"[ERROR] new launcher health handshake timed out; rolling back", "[ROLLBACK][ERROR] ..."};
       return outcome;
     },
     [](const launcherInstall& f, const std::vector<std::string>& messages) {
       EXPECT_EQ(readFile(f.installed("vyninjector.exe")), "old vyninjector.exe");
       // The record of the attempt says the same as data.
       const auto attempt = readAttempt(f.layout().LastAttempt);
       ASSERT_TRUE(attempt) << attempt.err.message;
       EXPECT_EQ(attempt.value.Restored, std::optional<bool>(false));
       EXPECT_FALSE(attempt.value.LauncherExitCode.has_value());  // it was still running: ended by the updater
       EXPECT_EQ(attempt.value.Lines, messages);
       // No launcher is started after a failed restore.
       std::this_thread::sleep_for(std::chrono::milliseconds(300));
       EXPECT_EQ(lines(readFile(f.installed("test_launcher_runs.txt"))).size(), 1u);
     }},
};

class UpdateEnding : public ::testing::TestWithParam<endingCase> {};

TEST_P(UpdateEnding, EndsWithItsStatusItsLinesAndNoRecordOfAnUpdate) {
  const endingCase& c = GetParam();
  launcherInstall f;
  f.stageRelease(c.launcherMode);
  std::vector<std::string> expected;
  const childOutcome outcome = c.run(f, expected);
  if (HasFatalFailure()) return;
  EXPECT_EQ(outcome.exitCode, c.status);
  const auto messages = logMessages(f.logPath());
  expectLines(messages, expected);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(exists(f.layout().LastUpdate));
  const auto attempt = readAttempt(f.layout().LastAttempt);
  ASSERT_TRUE(attempt) << attempt.err.message;
  EXPECT_EQ(attempt.value.Status, std::optional<std::int32_t>(c.status));
  c.check(f, messages);
}

std::string nameOf(const ::testing::TestParamInfo<endingCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Update, UpdateEnding, ::testing::ValuesIn(endingCases), nameOf);

}  // namespace
}  // namespace updater::testing
