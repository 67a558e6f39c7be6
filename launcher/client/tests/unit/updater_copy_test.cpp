// The copy of the installed updater that a launcher runs: the same bytes, and it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_client/install_paths.h"
#include "launcher_client/updater_copy.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

TEST(UpdaterCopy, CopiesTheInstalledUpdaterWholeAndTheCopyRuns) {
  scratchDir install;
  std::filesystem::copy_file(programPath("qel_vyn_updater"), installedUpdaterPath(install.at("")));
  // An earlier copy, larger than the updater, is replaced whole.
  writeFile(updaterCopyPath(install.at("")), std::string(8 << 20, 'x'));

  auto copy = copyUpdaterForRun(install.at(""));
  ASSERT_TRUE(copy) << copy.err.message;
  EXPECT_EQ(copy.value, updaterCopyPath(install.at("")));
  EXPECT_EQ(readFile(copy.value), readFile(programPath("qel_vyn_updater")));
  EXPECT_FALSE(exists(copy.value + ".tmp"));

  // "-h" shows the usage and ends with status 0.
  auto ran = updater::platform::runToEnd(copy.value, {"-h"}, "", 60'000'000'000);
  ASSERT_TRUE(ran) << ran.err.message;
  EXPECT_EQ(ran.value.exitStatus, 0);
}

TEST(UpdaterCopy, NoInstalledUpdaterIsAnError) {
  scratchDir install;
  auto copy = copyUpdaterForRun(install.at(""));
  EXPECT_FALSE(copy);
  EXPECT_TRUE(copy.err.notFound) << copy.err.message;
  EXPECT_FALSE(exists(updaterCopyPath(install.at(""))));
}

}  // namespace
}  // namespace launcher_client
