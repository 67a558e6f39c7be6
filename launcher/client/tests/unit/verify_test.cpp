// The verify-only check with the real updater: the status of each verdict, and the
// report of a passed check read into its fields.
#include <gtest/gtest.h>

#include <string>

#include "launcher_client/exit_status.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/updater_start.h"
#include "support/child_process.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::makeRelease;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

constexpr std::int64_t kMinute = 60'000'000'000;

TEST(VerifyStagedUpdate, ReportsTheVerdictAndTheVerifiedRelease) {
  scratchDir root;
  const auto release = makeRelease(root.at("release"));
  const stagedUpdate update = {release.stageDir, release.manifestPath, release.signaturePath};
  const std::string install = root.at("install");

  auto passed = verifyStagedUpdate(programPath("qel_vyn_updater"), update, install, kMinute);
  ASSERT_TRUE(passed) << passed.err.message;
  EXPECT_EQ(passed.value.Status, exit_status::kSuccess);
  EXPECT_EQ(passed.value.ReportLine,
            "[OK] launcher signed channel verified | updater=0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1 | release=1.2.3 | "
            "sequence=7 | key=11a33412269c127f");
  EXPECT_EQ(passed.value.Release.Release, "1.2.3");
  EXPECT_EQ(passed.value.Release.Sequence, 7);
  EXPECT_EQ(passed.value.Release.KeyID, "11a33412269c127f");

  // A changed staged file: status 5, no report, and the reason in the install's log.
  writeFile(release.stageDir + "/files/vyninjector.exe", "changed");
  auto refused = verifyStagedUpdate(programPath("qel_vyn_updater"), update, install, kMinute);
  ASSERT_TRUE(refused) << refused.err.message;
  EXPECT_EQ(refused.value.Status, exit_status::kStagedInvalid);
  EXPECT_TRUE(refused.value.ReportLine.empty());
  EXPECT_NE(readFile(updaterLogPath(install)).find("[ERROR] staged file invalid: "), std::string::npos);

  // A manifest changed after signing: status 4. A missing signature: status 3.
  writeFile(release.manifestPath, readFile(release.manifestPath) + " ");
  auto rejected = verifyStagedUpdate(programPath("qel_vyn_updater"), update, install, kMinute);
  ASSERT_TRUE(rejected) << rejected.err.message;
  EXPECT_EQ(rejected.value.Status, exit_status::kRejected);
  std::filesystem::remove(release.signaturePath);
  auto unreadable = verifyStagedUpdate(programPath("qel_vyn_updater"), update, install, kMinute);
  ASSERT_TRUE(unreadable) << unreadable.err.message;
  EXPECT_EQ(unreadable.value.Status, exit_status::kUnreadable);
  EXPECT_FALSE(exists(updatesDirectory(root.at())));  // every log line went to the install
}

}  // namespace
}  // namespace launcher_client
