// After a crash: telling that an update was cut short, and running the real updater's
// -recover for the install.
#include <gtest/gtest.h>

#include <string>

#include "launcher_client/install_paths.h"
#include "launcher_client/recovery.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::programPath;
using updater::testing::scratchDir;
using updater::testing::writeFile;

constexpr std::int64_t kMinute = 60'000'000'000;

TEST(Recovery, PendingExactlyWhileAJournalIsThere) {
  scratchDir install;
  EXPECT_FALSE(interruptedUpdatePending(install.at("")));
  writeFile(install.at("updates/launcher_last_update.json"), "{}");
  writeFile(install.at("updates/launcher_update_journal.json.tmp"), "{}");
  EXPECT_FALSE(interruptedUpdatePending(install.at("")));
  writeFile(journalPath(install.at("")), "{}");
  EXPECT_TRUE(interruptedUpdatePending(install.at("")));
}

TEST(Recovery, RunsTheUpdatersRecoveryForTheInstall) {
  scratchDir install;
  auto status = recoverInterruptedUpdate(programPath("qel_vyn_updater"), install.at("my install"), kMinute);
  ASSERT_TRUE(status) << status.err.message;
  EXPECT_EQ(status.value, exit_status::kSuccess);
  // The run went to this install: its log lies there.
  EXPECT_TRUE(updater::testing::exists(updaterLogPath(install.at("my install"))));

  EXPECT_FALSE(recoverInterruptedUpdate(install.at("no such updater"), install.at(""), kMinute));
}

}  // namespace
}  // namespace launcher_client
