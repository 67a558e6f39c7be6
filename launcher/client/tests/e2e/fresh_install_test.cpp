// A fresh install of a launcher whose release is 9: once the launcher has written the
// install's first record from its own sequence, the installed updater (built with no
// minimum of its own) refuses every older release, checked and applied alike, and takes
// a newer one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "launcher_client/last_update.h"

namespace launcher_client {
namespace {

using namespace updater::testing;

TEST(FreshInstall, TheFirstRecordMakesTheUpdaterRefuseAnOlderRelease) {
  launcherInstall f;
  f.stageRelease("confirm");  // sequence 7
  // Without a record the release is taken as newer than anything: the updater knows no better.
  EXPECT_EQ(f.run(f.verifyArguments()).exitCode, exit_status::kSuccess) << readFile(f.logPath());

  auto written = recordFreshInstall(f.install, "9.0.0", 9);
  ASSERT_TRUE(written) << written.err.message;
  ASSERT_TRUE(written.value);
  const std::string refusal = "[ERROR] manifest contract: sequence 7 is below the installed sequence 9";
  EXPECT_EQ(f.run(f.verifyArguments()).exitCode, exit_status::kRejected);
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kRejected);
  EXPECT_EQ(logMessages(f.logPath()), (std::vector<std::string>{refusal, refusal}));
  EXPECT_TRUE(f.holdsOldFiles());

  f.release.sequence = 10;
  signAgain(f.release, developmentKey());
  EXPECT_EQ(f.run(f.applyArguments()).exitCode, exit_status::kSuccess) << readFile(f.logPath());
  EXPECT_TRUE(f.holdsNewFiles());
  auto record = readLastUpdate(f.install);
  ASSERT_TRUE(record) << record.err.message;
  EXPECT_EQ(record.value.Sequence, 10);
}

}  // namespace
}  // namespace launcher_client
