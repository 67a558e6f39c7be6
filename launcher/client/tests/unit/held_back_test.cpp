// The releases held back on an install: taken in from the updater's record of its last
// attempt exactly when that run failed the release, kept in a record of their own that
// only its owner may read or change, and offered again only when a person retries one
// (or a later failure holds it back anew).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher_contract/last_attempt_record.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/held_back.h"
#include "launcher_client/install_paths.h"
#include "launcher_platform/files.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// What an applying (or recovering) run of the updater leaves in its record.
updater::attemptRecord attempt(const char* mode, std::optional<int> status, std::int32_t sequence,
                               std::optional<std::int64_t> launcherExitCode = std::nullopt,
                               const std::string& endedAt = "2026-12-16T11:00:21.5Z") {
  updater::attemptRecord record;
  record.Mode = mode;
  record.StartedAt = "2026-12-16T11:00:00Z";
  if (status) {
    record.Status = *status;
    record.EndedAt = endedAt;
  }
  record.Release = std::to_string(sequence) + ".0";
  record.Sequence = sequence;
  record.LauncherExitCode = launcherExitCode;
  return record;
}

void leaveAttempt(const std::string& install, const updater::attemptRecord& record) {
  std::filesystem::create_directories(std::filesystem::path(updatesDirectory(install)));
  ASSERT_FALSE(updater::writeAttempt(lastAttemptPath(install), record));
}

TEST(HeldBack, OnlyAnApplyingRunThatFailedTheReleaseHoldsItBack) {
  using namespace exit_status;
  struct row {
    const char* name;
    updater::attemptRecord record;
    bool held;
  };
  const std::vector<row> rows = {
      {"rolled back after no confirmation", attempt("apply", kHandshakeRolledBack, 9), true},
      {"no confirmation and the restore failed", attempt("apply", kHandshakeRestoreFailed, 9), true},
      {"its launcher crashed", attempt("apply", kHandshakeRolledBack, 9, 134), true},
      {"applied", attempt("apply", kSuccess, 9), false},
      {"a replacement failed", attempt("apply", kReplaceFailed, 9), false},
      {"refused before anything changed", attempt("apply", kRejected, 9), false},
      {"killed", attempt("apply", std::nullopt, 9), false},
      {"a recovery that failed", attempt("recover", kRecoveryFailed, 9), false},
      {"refused before its signature was read", attempt("apply", kUnreadable, 0), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scratchDir install;
    leaveAttempt(install.at(""), r.record);
    auto held = heldBackReleases(install.at(""));
    ASSERT_TRUE(held) << held.err.message;
    ASSERT_EQ(held.value.size(), r.held ? 1u : 0u);
    EXPECT_EQ(exists(heldBackPath(install.at(""))), r.held) << "a record only when something is held back";
    if (!r.held) continue;
    const heldBackRelease& release = held.value.front();
    EXPECT_EQ(release.Sequence, 9);
    EXPECT_EQ(release.Release, "9.0");
    EXPECT_EQ(release.FailedAt, "2026-12-16T11:00:21.5Z");
    EXPECT_EQ(release.Status, *r.record.Status);
    EXPECT_EQ(release.LauncherExitCode, r.record.LauncherExitCode);
  }
  scratchDir nothing;
  auto none = heldBackReleases(nothing.at(""));
  ASSERT_TRUE(none) << none.err.message;
  EXPECT_TRUE(none.value.empty());
}

TEST(HeldBack, TheMessageSaysWhenItFailedHere) {
  heldBackRelease release;
  release.Sequence = 9;
  release.FailedAt = "2026-12-16T11:00:21.5Z";
  release.Status = exit_status::kHandshakeRolledBack;
  EXPECT_EQ(heldBackText(release), "held back: failed here at 2026-12-16T11:00:21.5Z (status 11)");
  release.LauncherExitCode = 134;
  EXPECT_EQ(heldBackText(release),
            "held back: failed here at 2026-12-16T11:00:21.5Z (status 11, its launcher exited "
            "with code 134 before confirming its health)");
}

// A retry offers the release again, and the attempt that failed it is not taken in once
// more; the next failure of it holds it back again, and the record outlives the attempt
// record that later runs replace.
TEST(HeldBack, ARetryOffersItAgainUntilItFailsAgain) {
  scratchDir install;
  const std::string dir = install.at("");
  leaveAttempt(dir, attempt("apply", exit_status::kHandshakeRolledBack, 9, 134));
  auto found = findHeldBackRelease(dir, 9);
  ASSERT_TRUE(found && found.value) << found.err.message;
  EXPECT_FALSE(findHeldBackRelease(dir, 10).value.has_value());

  auto retried = retryHeldBackRelease(dir, 9);
  ASSERT_TRUE(retried) << retried.err.message;
  EXPECT_TRUE(retried.value);
  EXPECT_FALSE(findHeldBackRelease(dir, 9).value.has_value()) << "the same failed attempt must not hold it back again";
  EXPECT_FALSE(retryHeldBackRelease(dir, 9).value) << "not held back any more";
  EXPECT_FALSE(retryHeldBackRelease(dir, 4).value) << "never held back";

  leaveAttempt(dir, attempt("apply", exit_status::kHandshakeRolledBack, 9, 134, "2026-12-17T08:00:00Z"));
  found = findHeldBackRelease(dir, 9);
  ASSERT_TRUE(found && found.value) << "failed again";
  EXPECT_EQ(found.value->FailedAt, "2026-12-17T08:00:00Z");

  // A later failure of another release joins it; a success replaces the attempt record
  // and holds nothing back, and releases nothing.
  leaveAttempt(dir, attempt("apply", exit_status::kHandshakeRestoreFailed, 10));
  leaveAttempt(dir, attempt("apply", exit_status::kSuccess, 10));  // taken in only when asked
  auto held = heldBackReleases(dir);
  ASSERT_TRUE(held) << held.err.message;
  ASSERT_EQ(held.value.size(), 1u) << "the status 10 of sequence 10 was replaced before anyone asked";
  leaveAttempt(dir, attempt("apply", exit_status::kHandshakeRestoreFailed, 10));
  held = heldBackReleases(dir);
  leaveAttempt(dir, attempt("apply", exit_status::kSuccess, 11));
  held = heldBackReleases(dir);
  ASSERT_TRUE(held) << held.err.message;
  ASSERT_EQ(held.value.size(), 2u);
  EXPECT_EQ(held.value[0].Sequence, 9);
  EXPECT_EQ(held.value[1].Sequence, 10);
}

TEST(HeldBack, TheRecordIsItsOwnersAloneAndADamagedOneStartsAnew) {
  scratchDir install;
  const std::string dir = install.at("");
  leaveAttempt(dir, attempt("apply", exit_status::kHandshakeRolledBack, 9));
  ASSERT_TRUE(heldBackReleases(dir));
  const std::string record = readFile(heldBackPath(dir));
  EXPECT_NE(record.find("\"held_back_version\": 1"), std::string::npos) << record;
  EXPECT_NE(record.find("\"sequence\": 9"), std::string::npos) << record;
#ifndef _WIN32
  auto mode = updater::platform::permissionsAt(heldBackPath(dir));
  ASSERT_TRUE(mode) << mode.err.message;
  EXPECT_EQ(mode.value & 077u, 0u) << "mode " << mode.value;
#endif

  for (const std::string& damaged : {std::string("{\"held_back_version\": 1, \"releases\": [{\"sequ"),
                                     std::string("{\"held_back_version\": 7, \"releases\": []}"), std::string("[]")}) {
    SCOPED_TRACE(damaged);
    writeFile(heldBackPath(dir), damaged);
    auto held = heldBackReleases(dir);
    ASSERT_TRUE(held) << held.err.message;
    // Started anew, with the failure that the attempt record still tells of.
    ASSERT_EQ(held.value.size(), 1u);
    EXPECT_EQ(held.value[0].Sequence, 9);
  }
}

}  // namespace
}  // namespace launcher_client
