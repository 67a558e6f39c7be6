// Reading the updater's record of its last applying or recovering run: each form the
// updater writes comes back whole (a killed run's nulls included), and a record that is
// missing, damaged or of another version is an error, never a half-filled record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher_client/exit_status.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_attempt.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::binaryDirectory;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// The fixtures lie beside the test program (copied there by the build).
std::string fixture(const std::string& name) {
  // Built from the program's own folder, so the tests do not depend on the working directory they
  // are started in.
  return readFile(binaryDirectory() + "/launcher_client_data/last_attempt/" + name);
}

TEST(LastAttempt, ReadsEveryFormOfTheRecord) {
  struct row {
    const char* file;
    attemptMode mode;
    std::string startedAt;
    std::optional<std::string> endedAt;
    std::optional<int> status;
    std::string release;
    std::int32_t sequence;
    std::optional<bool> restored;
    bool recoveredInterrupted;
    std::optional<std::int64_t> launcherExitCode;
    std::vector<std::string> lines;
  };
  const std::vector<row> rows = {
      {"killed_apply.json",
       attemptMode::apply,
       "2026-12-16T10:00:00.123456789Z",
       std::nullopt,
       std::nullopt,
       "2.0.0",
       8,
       std::nullopt,
       false,
       std::nullopt,
       {}},
      // A Windows exit code beyond 31 bits, and a release label that needs escapes.
      {"launcher_aborted.json",
       attemptMode::apply,
       "2026-12-16T10:00:00.123456789Z",
       "2026-12-16T10:00:21.5Z",
       exit_status::kHandshakeRolledBack,
       "2.0.0 \"beta\" caf\xC3\xA9",
       2147483647,
       true,
       false,
       3221225477,
       {"[WARN] new launcher exited with code -1073741819 before confirming its health",
        "[ERROR] new launcher health handshake timed out; rolling back"}},
      {"restore_failed.json",
       attemptMode::apply,
       "2026-12-16T10:00:00Z",
       "2026-12-16T10:00:02Z",
       exit_status::kReplaceFailed,
       "2.0.0",
       8,
       false,
       true,
       std::nullopt,
       {"[ROLLBACK] recovered interrupted update release=1.9.0 sequence=7",
        "[ERROR] replace C:\\Games\\QEL VYN\\qel_vyn_core.exe: Access is denied.",
        "[ROLLBACK][ERROR] restore C:\\Games\\QEL VYN\\vyninjector.exe: Access is denied."}},
      {"refused_before_the_signature.json",
       attemptMode::apply,
       "2026-12-16T10:00:00Z",
       "2026-12-16T10:00:00.25Z",
       exit_status::kUnreadable,
       "",
       0,
       std::nullopt,
       false,
       std::nullopt,
       {"[ERROR] manifest: open C:\\stage\\manifest.json: The system cannot find the file specified."}},
      {"recovered.json",
       attemptMode::recover,
       "2026-12-16T10:05:00Z",
       "2026-12-16T10:05:01Z",
       exit_status::kSuccess,
       "2.0.0",
       8,
       true,
       true,
       std::nullopt,
       {"[ROLLBACK] recovered interrupted update release=2.0.0 sequence=8"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    scratchDir install;
    writeFile(lastAttemptPath(install.at("")), fixture(r.file));
    const auto read = readLastAttempt(install.at(""));
    ASSERT_TRUE(read) << read.err.message;
    const lastAttempt& a = read.value;
    EXPECT_EQ(a.Mode, r.mode);
    EXPECT_EQ(a.StartedAt, r.startedAt);
    EXPECT_EQ(a.EndedAt, r.endedAt);
    EXPECT_EQ(a.Status, r.status);
    EXPECT_EQ(a.Release, r.release);
    EXPECT_EQ(a.Sequence, r.sequence);
    EXPECT_EQ(a.Restored, r.restored);
    EXPECT_EQ(a.RecoveredInterrupted, r.recoveredInterrupted);
    EXPECT_EQ(a.LauncherExitCode, r.launcherExitCode);
    EXPECT_EQ(a.Lines, r.lines);
  }
}

// A key that may hold null reads as null when it is left out; every other key must be there.
TEST(LastAttempt, AKeyThatMayBeNullMayBeLeftOut) {
  // This fixture is used because all four keys hold real values in it. An empty member afterwards
  // therefore comes from the missing key, not from a null that was there before.
  std::string text = fixture("launcher_aborted.json");
  // The quotes belong to the search text, so that the key is matched and not the same word inside
  // a longer one.
  for (const std::string key : {"\"ended_at\"", "\"status\"", "\"restored\"", "\"launcher_exit_code\""}) {
    const auto at = text.find(key);
    // Without this stop, a key that is not found would pass npos to erase, which throws.
    ASSERT_NE(at, std::string::npos) << key;
    // Removes from the key through the end of its line. With the key at 40 and the line break at
    // 60 the count is 60 + 1 - 40 = 21. This relies on the fixture having one key a line; the
    // indentation left behind is only white space to JSON.
    text.erase(at, text.find('\n', at) + 1 - at);
  }
  scratchDir install;
  writeFile(lastAttemptPath(install.at("")), text);
  const auto read = readLastAttempt(install.at(""));
  ASSERT_TRUE(read) << read.err.message << "\n" << text;
  EXPECT_EQ(read.value.EndedAt, std::nullopt);
  EXPECT_EQ(read.value.Status, std::nullopt);
  EXPECT_EQ(read.value.Restored, std::nullopt);
  EXPECT_EQ(read.value.LauncherExitCode, std::nullopt);
  // Shows that the cuts took nothing else: both log lines of the fixture are still read.
  EXPECT_EQ(read.value.Lines.size(), 2u);
}

TEST(LastAttempt, NoRecordIsAnErrorThatSaysNotFound) {
  scratchDir install;
  const auto read = readLastAttempt(install.at(""));
  EXPECT_FALSE(read);
  // The flag lets a caller tell an install without a record from one whose record is damaged; the
  // damaged rows of the next test expect it to be false.
  EXPECT_TRUE(read.err.notFound) << read.err.message;
}

// One key changed at a time in a good record (the killed run's, whose nullable members
// are all null), and what the refusal says.
TEST(LastAttempt, ADamagedOrForeignRecordIsAnErrorThatSaysWhy) {
  const std::string good = fixture("killed_apply.json");
  // Returns a copy of the good record with the first occurrence of one text replaced, so each row
  // differs from a readable record in a single place and the refusal can only come from that.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
    // returns a string. It reports a row whose search text no longer matches the fixture.
    EXPECT_NE(at, std::string::npos) << from;
    // A text not found gives the record back unchanged, as replacing at npos would throw. Such a
    // row then also fails below, since the good record is read without error.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct row {
    const char* name;
    std::string content;
    // A part of the message, not the whole, so the wording around it may change. Where only a
    // quoted key is given, the message need only name that key.
    const char* says;
  };
  const std::vector<row> rows = {
      {"empty", "", "attempt record"},
      {"cut short", good.substr(0, good.size() / 2), "attempt record"},
      {"an array", "[]\n", "not a JSON object"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "byte-order mark"},
      {"another version", with("\"attempt_version\": 1", "\"attempt_version\": 2"), "unknown attempt_version 2"},
      {"no version", with("\"attempt_version\": 1,", ""), "no value for \"attempt_version\""},
      {"version null", with("\"attempt_version\": 1", "\"attempt_version\": null"), "no value for \"attempt_version\""},
      {"unknown mode", with("\"apply\"", "\"verify\""), "unknown mode \"verify\""},
      {"mode null", with("\"mode\": \"apply\"", "\"mode\": null"), "no value for \"mode\""},
      {"no start time", with("\"started_at\": \"2026-12-16T10:00:00.123456789Z\",", ""), "no value for \"started_at\""},
      {"empty start time", with("2026-12-16T10:00:00.123456789Z", ""), "\"started_at\" is empty"},
      {"status as text", with("\"status\": null", "\"status\": \"11\""), "\"status\""},
      {"negative sequence", with("\"sequence\": 8", "\"sequence\": -8"), "negative sequence -8"},
      {"release null", with("\"release\": \"2.0.0\"", "\"release\": null"), "no value for \"release\""},
      {"restored as text", with("\"restored\": null", "\"restored\": \"yes\""), "\"restored\""},
      {"recovered_interrupted null", with("\"recovered_interrupted\": false", "\"recovered_interrupted\": null"),
       "no value for \"recovered_interrupted\""},
      {"exit code with a fraction", with("\"launcher_exit_code\": null", "\"launcher_exit_code\": 1.5"),
       "\"launcher_exit_code\""},
      {"lines null", with("\"lines\": []", "\"lines\": null"), "no value for \"lines\""},
      {"a line that is a number", with("\"lines\": []", "\"lines\": [\"a\", 5]"),
       "cannot read a number as an element of \"lines\""},
  };
  for (const auto& r : rows) {
    scratchDir install;
    writeFile(lastAttemptPath(install.at("")), r.content);
    const auto read = readLastAttempt(install.at(""));
    EXPECT_FALSE(read) << r.name;
    // The file is there in each row, even the empty one, so none of these may pass for a missing
    // record.
    EXPECT_FALSE(read.err.notFound) << r.name;
    // The message must name the full path of the record, so that a log line alone tells which
    // install is affected.
    EXPECT_NE(read.err.message.find("attempt record " + lastAttemptPath(install.at(""))), std::string::npos)
        << r.name << ": " << read.err.message;
    // Checks the cause as well as the failure: a row refused for another reason than the one it
    // was made for does not pass.
    EXPECT_NE(read.err.message.find(r.says), std::string::npos) << r.name << ": " << read.err.message;
  }
}

}  // namespace
}  // namespace launcher_client
