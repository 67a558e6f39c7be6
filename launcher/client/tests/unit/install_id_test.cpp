// The install's own id: made once at the first use, its owner's alone, never followed
// through a link, set on purpose only in its one form; and the attempt report, which
// names the channel and the roll-out's share of the offered release but never the id.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "launcher_contract/last_attempt_record.h"
#include "launcher_client/install_id.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_attempt.h"
#include "launcher_contract/offered_release.h"
#include "launcher_platform/files.h"
#include "support/scratch_dir.h"
#include "support/symbolic_link.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

bool isId(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(InstallId, MadeAtTheFirstUseAndKeptOwnerOnly) {
  scratchDir root;
  const std::string install = root.at("install");
  EXPECT_FALSE(exists(installIdPath(install)));
  auto first = installId(install);
  ASSERT_TRUE(first) << first.err.message;
  EXPECT_TRUE(isId(first.value)) << first.value;
  EXPECT_EQ(readFile(installIdPath(install)), first.value + "\n");
#ifndef _WIN32
  auto mode = updater::platform::permissionsAt(installIdPath(install));
  ASSERT_TRUE(mode) << mode.err.message;
  EXPECT_EQ(mode.value & 0777u, 0600u) << "mode " << mode.value;
#endif
  auto again = installId(install);
  ASSERT_TRUE(again) << again.err.message;
  EXPECT_EQ(again.value, first.value);
  // Nothing of the writing is left beside it.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(updatesDirectory(install)))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"launcher_install_id.txt"});

  // Every install its own.
  auto other = installId(root.at("other install"));
  ASSERT_TRUE(other) << other.err.message;
  EXPECT_NE(other.value, first.value);
}

TEST(InstallId, SetInItsOneFormAndMadeAnewWhenTheFileHoldsSomethingElse) {
  scratchDir root;
  const std::string install = root.at("install");
  const std::string id = "0123456789abcdef0123456789abcdef";
  ASSERT_FALSE(setInstallId(install, id));
  EXPECT_EQ(installId(install).value, id);
  for (const char* refused : {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                              "0123456789abcdef0123456789abcdef0", " 0123456789abcdef0123456789abcdef", ""}) {
    const error e = setInstallId(install, refused);
    EXPECT_TRUE(e) << refused;
    EXPECT_NE(e.message.find("32 lowercase hexadecimal digits"), std::string::npos) << e.message;
  }
  EXPECT_EQ(installId(install).value, id) << "a refused id changes nothing";

  // A file written by hand with a Windows line end still holds the id.
  writeFile(installIdPath(install), std::string(id) + "\r\n");
  EXPECT_EQ(installId(install).value, id);
  for (const std::string& damaged : {std::string(""), std::string("0123456789abcdef"),
                                     std::string("0123456789ABCDEF0123456789ABCDEF\n"), std::string(id) + "\n\n"}) {
    SCOPED_TRACE(damaged);
    writeFile(installIdPath(install), damaged);
    auto made = installId(install);
    ASSERT_TRUE(made) << made.err.message;
    EXPECT_TRUE(isId(made.value));
    EXPECT_EQ(readFile(installIdPath(install)), made.value + "\n");
  }
}

// A link planted in the id's place is replaced, never written through.
TEST(InstallId, ALinkInItsPlaceIsNeverWrittenThrough) {
  scratchDir root;
  const std::string install = root.at("install");
  const std::string elsewhere = root.at("elsewhere.txt");
  writeFile(elsewhere, "someone else's file\n");
  std::filesystem::create_directories(std::filesystem::path(updatesDirectory(install)));
  std::string why;
  if (!updater::testing::plantSymbolicLink(elsewhere, installIdPath(install), false, why)) GTEST_SKIP() << why;
  // A link where the id belongs is no file of the install's: the kit refuses to read or
  // write it, and changes nothing.
  const error set = setInstallId(install, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(set);
  EXPECT_EQ(set.message.rfind("install not trusted: ", 0), 0u) << set.message;
  const auto read = installId(install);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.err.message.rfind("install not trusted: ", 0), 0u) << read.err.message;
  EXPECT_EQ(readFile(elsewhere), "someone else's file\n");
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::path(installIdPath(install))));
}

updater::attemptRecord appliedRecord(int sequence, int status) {
  updater::attemptRecord record;
  record.Mode = updater::kAttemptModeApply;
  record.StartedAt = "2026-12-16T11:00:00Z";
  record.EndedAt = "2026-12-16T11:00:21.5Z";
  record.Status = status;
  record.Release = std::to_string(sequence) + ".0";
  record.Sequence = sequence;
  record.Restored = true;
  record.LauncherExitCode = 134;
  record.Lines = {"[WARN] new launcher exited with code 134 before confirming its health", "line \"two\"\n"};
  return record;
}

// The report is the updater's record as one line, with what the kit knows besides; the
// kit's reader (and so the signer's advance) reads it back as the record it was.
TEST(AttemptReport, OneLineOfTheRecordWithTheOfferedChannelAndShare) {
  scratchDir root;
  const std::string install = root.at("install");
  std::filesystem::create_directories(std::filesystem::path(updatesDirectory(install)));
  ASSERT_FALSE(updater::writeAttempt(lastAttemptPath(install), appliedRecord(8, 11)));
  ASSERT_FALSE(setInstallId(install, "0123456789abcdef0123456789abcdef"));

  // No offer noted: the report has no channel and no share.
  auto bare = readLastAttempt(install);
  ASSERT_TRUE(bare) << bare.err.message;
  EXPECT_EQ(bare.value.Channel, "");
  EXPECT_FALSE(bare.value.RolloutPercent);
  const std::string bareLine = attemptReport(bare.value);
  EXPECT_NE(bareLine.find("\"channel\": null, \"rollout_percent\": null, \"rollout_required\": false}"),
            std::string::npos)
      << bareLine;

  // The offer of another sequence says nothing of this attempt.
  ASSERT_FALSE(updater::noteOfferedRelease(install, {"beta", 9, "9.0", 25, false}));
  EXPECT_EQ(readLastAttempt(install).value.Channel, "");
  ASSERT_FALSE(updater::noteOfferedRelease(install, {"stable", 8, "8.0", 10, true}));
#ifndef _WIN32
  auto mode = updater::platform::permissionsAt(offeredReleasePath(install));
  ASSERT_TRUE(mode) << mode.err.message;
  EXPECT_EQ(mode.value & 0777u, 0600u) << "mode " << mode.value;
#endif
  auto attempt = readLastAttempt(install);
  ASSERT_TRUE(attempt) << attempt.err.message;
  EXPECT_EQ(attempt.value.Channel, "stable");
  EXPECT_EQ(attempt.value.RolloutPercent, 10);
  EXPECT_TRUE(attempt.value.RolloutRequired);

  const std::string line = attemptReport(attempt.value);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << "the id is never in it";
  EXPECT_NE(line.find("\"channel\": \"stable\", \"rollout_percent\": 10, \"rollout_required\": true}"),
            std::string::npos)
      << line;
  auto back = updater::decodeAttempt(line);
  ASSERT_TRUE(back) << back.err.message;
  const updater::attemptRecord expected = appliedRecord(8, 11);
  EXPECT_EQ(back.value.Mode, expected.Mode);
  EXPECT_EQ(back.value.StartedAt, expected.StartedAt);
  EXPECT_EQ(back.value.EndedAt, expected.EndedAt);
  EXPECT_EQ(back.value.Status, expected.Status);
  EXPECT_EQ(back.value.Release, expected.Release);
  EXPECT_EQ(back.value.Sequence, expected.Sequence);
  EXPECT_EQ(back.value.Restored, expected.Restored);
  EXPECT_EQ(back.value.LauncherExitCode, expected.LauncherExitCode);
  EXPECT_EQ(back.value.Lines, expected.Lines);

  // A run killed before it ended reports its nulls as nulls.
  updater::attemptRecord killed = appliedRecord(8, 0);
  killed.EndedAt.reset();
  killed.Status.reset();
  killed.Restored.reset();
  killed.LauncherExitCode.reset();
  ASSERT_FALSE(updater::writeAttempt(lastAttemptPath(install), killed));
  const std::string killedLine = attemptReport(readLastAttempt(install).value);
  EXPECT_NE(killedLine.find("\"ended_at\": null, \"status\": null"), std::string::npos) << killedLine;
  EXPECT_TRUE(updater::decodeAttempt(killedLine));
}

}  // namespace
}  // namespace launcher_client
