// The sequence floor with the real updaters: a release below the one an install holds is
// refused before any staged file is read, whether the floor comes from the record of the
// last update or from the build's minimum (qel_vyn_updater_minimum_3 is built with 3).
#include <optional>

#include "e2e/e2e_support.h"
#include "launcher_contract/last_update_record.h"

namespace updater::testing {
namespace {

const char kDefault[] = "qel_vyn_updater";
const char kMinimum3[] = "qel_vyn_updater_minimum_3";

std::string recordPath(const launcherInstall& f) { return f.layout().LastUpdate; }

// Stages a release at `sequence`, signed with the development key.
void stageAt(launcherInstall& f, int sequence) {
  f.stageRelease("confirm");
  f.release.sequence = sequence;
  signAgain(f.release, developmentKey());
}

std::string report(const launcherInstall& f) {
  return std::string("[OK] launcher signed channel verified | updater=") + kIdentity +
         " | release=1.2.3 | sequence=" + std::to_string(f.release.sequence) + " | key=11a33412269c127f\n";
}

// The log lines from `first` on against `expected`: an expected line that ends in ": "
// stands for every line that begins with it.
void expectLines(const std::vector<std::string>& messages, std::size_t first,
                 const std::vector<std::string>& expected) {
  ASSERT_EQ(messages.size() - first, expected.size()) << ::testing::PrintToString(messages);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = messages[first + i];
    if (expected[i].size() >= 2 && expected[i].substr(expected[i].size() - 2) == ": ") {
      EXPECT_EQ(line.rfind(expected[i], 0), 0u) << line;
    } else {
      EXPECT_EQ(line, expected[i]);
    }
  }
}

const char kUnknown[] = "[WARN] installed sequence unknown: ";

std::string below(int sequence, int installed) {
  return "[ERROR] manifest contract: sequence " + std::to_string(sequence) + " is below the installed sequence " +
         std::to_string(installed);
}

// Each case runs a verification with -install-dir, then an applying run, on the same
// install and stage.
TEST(SequenceFloor, AReleaseBelowTheInstalledOneIsRefusedBeforeTheStageIsRead) {
  struct floorCase {
    const char* name;
    const char* program;
    std::optional<std::string> record;  // none: the install has no record
    bool recordIsAFolder;               // a folder stands where the record belongs
    int sequence;                       // the staged release's
    int floor;                          // the installed sequence that a refusal names; 0: applied
    std::vector<std::string> before;    // the lines that come before the outcome's own line
    bool applyRefused = false;          // the applying run refuses the install before it reads the record
  };
  const floorCase cases[] = {
      {"record at 5, release 4", kDefault, stateRecordAt(5), false, 4, 5, {}},
      {"record at 5, release 5", kDefault, stateRecordAt(5), false, 5, 0, {}},
      {"record at 5, release 6", kDefault, stateRecordAt(5), false, 6, 0, {}},
      {"no record, release 1", kDefault, std::nullopt, false, 1, 0, {}},
      {"record cut short, release 1", kDefault, stateRecordAt(5).substr(0, 30), false, 1, 0, {kUnknown}},
      // Only a verification reads past a folder there: an applying run would never get to
      // write its record, and refuses the install before anything changes.
      {"record unreadable, release 1", kDefault, std::nullopt, true, 1, 0, {kUnknown}, true},
      {"minimum 3, no record, release 2", kMinimum3, std::nullopt, false, 2, 3, {}},
      {"minimum 3, no record, release 3", kMinimum3, std::nullopt, false, 3, 0, {}},
      {"minimum 3, record at 1, release 2", kMinimum3, stateRecordAt(1), false, 2, 3, {}},
      {"minimum 3, record at 5, release 4", kMinimum3, stateRecordAt(5), false, 4, 5, {}},
      {"minimum 3, record at 5, release 5", kMinimum3, stateRecordAt(5), false, 5, 0, {}},
      {"minimum 3, record without a sequence, release 2",
       kMinimum3,
       std::string("{\"sequence\": 0}"),
       false,
       2,
       3,
       {kUnknown}},
      {"minimum 3, record not JSON, release 3", kMinimum3, std::string("sequence: 5\n"), false, 3, 0, {kUnknown}},
  };
  for (const floorCase& c : cases) {
    SCOPED_TRACE(c.name);
    launcherInstall f;
    stageAt(f, c.sequence);
    if (c.record) writeFile(recordPath(f), *c.record);
    if (c.recordIsAFolder) std::filesystem::create_directories(recordPath(f));
    const int status = c.floor == 0 ? exit_status::kSuccess : exit_status::kRejected;
    // A refused release is refused for its sequence alone: no staged file is looked at.
    if (status != exit_status::kSuccess)
      writeFile(f.release.stageDir + "/files/qel_vyn_core.exe", "not the staged file");

    std::vector<std::string> refusal = c.before;
    if (status != exit_status::kSuccess) refusal.push_back(below(c.sequence, c.floor));

    const auto verified = runChild(programPath(c.program), f.verifyArguments(), f.root.at(""));
    EXPECT_EQ(verified.exitCode, status) << readFile(f.logPath());
    EXPECT_EQ(verified.standardOutput, status == exit_status::kSuccess ? report(f) : "");
    expectLines(logMessages(f.logPath()), 0, refusal);
    const std::size_t linesBefore = logMessages(f.logPath()).size();

    const auto applied = runChild(programPath(c.program), f.applyArguments(), f.root.at(""));
    if (c.applyRefused) {
      EXPECT_EQ(applied.exitCode, exit_status::kBackupFailed) << readFile(f.logPath());
      expectLines(logMessages(f.logPath()), linesBefore, {"[ERROR] install not trusted: "});
      EXPECT_TRUE(f.holdsOldFiles());
      EXPECT_TRUE(f.rollbackDirs().empty());
      EXPECT_TRUE(std::filesystem::is_directory(recordPath(f)));
      continue;
    }
    EXPECT_EQ(applied.exitCode, status) << readFile(f.logPath());
    std::vector<std::string> expected = c.before;
    expected.push_back(status == exit_status::kSuccess
                           ? "[OK] launcher self-update applied release=1.2.3 sequence=" + std::to_string(c.sequence)
                           : below(c.sequence, c.floor));
    expectLines(logMessages(f.logPath()), linesBefore, expected);
    if (status == exit_status::kSuccess) {
      EXPECT_TRUE(f.holdsNewFiles());
      if (!c.recordIsAFolder) {
        EXPECT_NE(readFile(recordPath(f)).find("\"sequence\": " + std::to_string(c.sequence) + ",\n"),
                  std::string::npos)
            << readFile(recordPath(f));
      }
    } else {
      EXPECT_TRUE(f.holdsOldFiles());
      EXPECT_TRUE(exists(f.release.manifestPath));
      EXPECT_TRUE(exists(f.release.stageDir + "/files/qel_vyn_launcher.exe"));
      EXPECT_TRUE(f.rollbackDirs().empty());
      EXPECT_FALSE(exists(f.lockPath()));
      if (c.record) {
        EXPECT_EQ(readFile(recordPath(f)), *c.record);
      } else {
        EXPECT_FALSE(exists(recordPath(f)));
      }
    }
  }
}

// Without -install-dir a verification knows no install: no floor, not even the build's
// minimum, and no record under the working directory is taken for one.
TEST(SequenceFloor, AVerificationWithoutTheInstallDirectoryChecksNoFloor) {
  struct row {
    const char* program;
    int sequence;
  };
  for (const row& r : {row{kDefault, 4}, row{kMinimum3, 2}}) {
    SCOPED_TRACE(r.program);
    launcherInstall f;
    stageAt(f, r.sequence);
    writeFile(recordPath(f), stateRecordAt(5));
    auto arguments = f.verifyArguments();
    arguments.resize(arguments.size() - 2);  // without -install-dir
    const auto outcome = runChild(programPath(r.program), arguments, f.install);
    EXPECT_EQ(outcome.exitCode, exit_status::kSuccess) << readFile(f.logPath()) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, report(f));
    EXPECT_EQ(readFile(f.logPath()), "");
  }
}

// Only a confirmed update raises the floor: a release that misses its handshake leaves the
// record, and with it the floor, as it was.
TEST(SequenceFloor, AReleaseThatFailsItsHandshakeDoesNotRaiseTheFloor) {
  launcherInstall f;
  stageAt(f, 6);
  writeFile(recordPath(f), stateRecordAt(5));
  writeFile(f.install + "/test_launcher_mode.txt", "never\n");
  const auto outcome = f.run(f.applyArguments());
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRolledBack) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_EQ(readFile(recordPath(f)), stateRecordAt(5));

  for (const int sequence : {5, 4}) {
    stageAt(f, sequence);
    const auto verified = f.run(f.verifyArguments());
    EXPECT_EQ(verified.exitCode, sequence == 5 ? 0 : 4) << sequence;
  }
  EXPECT_EQ(logMessages(f.logPath()).back(), below(4, 5));
}

}  // namespace
}  // namespace updater::testing
