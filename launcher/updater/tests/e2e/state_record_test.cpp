// The state record is the commit point: it holds the sequence floor. An update whose
// record cannot be written does not stand: the confirmed new launcher is ended, the
// previous files go back and the previous launcher is started, as after a missed
// handshake, so the install never holds a release that its record does not name.
#include "e2e/e2e_support.h"
#include "launcher_contract/last_attempt_record.h"
#include "launcher_contract/last_update_record.h"

namespace updater::testing {
namespace {

TEST(StateRecord, AnUpdateWhoseRecordCannotBeWrittenIsRolledBack) {
  launcherInstall f;
  f.stageRelease("confirm");
  const std::string record = f.layout().LastUpdate;
  writeFile(record, stateRecordAt(5));
  // The point at which a whole run makes the record's temporary file, in an install like
  // this one (which takes the stage with it).
  long recordTemporary = 0;
  {
    launcherInstall traced;
    traced.release = f.release;
    writeFile(traced.layout().LastUpdate, stateRecordAt(5));
    const std::string trace = f.root.at("trace.txt");
    ASSERT_EQ(runWithFaults(traced.applyArguments(), traced.root.at(""), "trace=" + trace).exitCode,
              exit_status::kSuccess);
    recordTemporary = pointOf(traceOf(trace), "create", "/updates/launcher_last_update.json.tmp");
    f.stageRelease("confirm");
  }
  ASSERT_GT(recordTemporary, 0);

  // A folder at the record's temporary name: the record cannot be written.
  const auto outcome = runWithFaults(f.applyArguments(), f.root.at(""),
                                     "block=" + std::to_string(recordTemporary) + ":" + record + ".tmp");
  EXPECT_EQ(outcome.exitCode, exit_status::kHandshakeRolledBack);
  const auto messages = logMessages(f.logPath());
  ASSERT_EQ(messages.size(), 1u) << readFile(f.logPath());
  EXPECT_EQ(messages[0].rfind("[ERROR] state record: ", 0), 0u) << messages[0];
  EXPECT_TRUE(f.holdsOldFiles());
  EXPECT_EQ(readFile(record), stateRecordAt(5));
  EXPECT_FALSE(exists(f.journalPath()));
  EXPECT_TRUE(exists(f.release.manifestPath));  // the stage stays for another try

  // The attempt record says so.
  const auto attempt = readAttempt(f.layout().LastAttempt);
  ASSERT_TRUE(attempt) << attempt.err.message;
  EXPECT_EQ(attempt.value.Status, exit_status::kHandshakeRolledBack);
  EXPECT_EQ(attempt.value.Restored, true);
  EXPECT_EQ(attempt.value.Lines, messages);

  // The previous launcher was started again without arguments, after the new one.
  const std::string runs = f.install + "/test_launcher_runs.txt";
  for (int i = 0; i < 100 && readFile(runs).find("\n\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(readFile(runs), "--update-health-token tok123\n\n");

  // With the record writable again, the same release applies and is recorded (once the
  // previous launcher, which holds its file on Windows, has ended).
  writeFile(f.install + "/test_launcher_stop", "");
  const int pid = std::atoi(readFile(f.install + "/test_launcher.pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(endsWithin(pid, std::chrono::seconds(30)));
  std::filesystem::remove(f.install + "/test_launcher_stop");
  std::filesystem::remove_all(record + ".tmp");
  const auto again = f.run(f.applyArguments("tok456"));
  EXPECT_EQ(again.exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  EXPECT_NE(readFile(record).find("\"sequence\": 7,"), std::string::npos) << readFile(record);
}

}  // namespace
}  // namespace updater::testing
