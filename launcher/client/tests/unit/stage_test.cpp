// Dropping a stage: it goes with everything in it, wherever it lies, unless removing it
// would take the install or the updater's records with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_client/install_paths.h"
#include "launcher_client/stage.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::scratchDir;
using updater::testing::writeFile;

TEST(DropStage, RemovesTheStageWhereverItLies) {
  scratchDir root;
  const std::string install = root.at("install dir");
  writeFile(joinPath({install, kLauncherFile}), "launcher");
  // The install's own stage folder, one nested deeper in the install, and one outside it with a
  // blank and a UTF-8 letter in its name.
  for (const std::string& stage : {stageDirectory(install), joinPath({install, "downloads", "next"}),
                                  root.at("stage outside caf\xC3\xA9")}) {
    SCOPED_TRACE(stage);
    // One file lies in a subfolder and one at the top, so the stage goes only if it is removed
    // with all its contents.
    writeFile(joinPath({stage, "files", kCoreFile}), "staged core");
    writeFile(joinPath({stage, "manifest.json"}), "{}");
    const auto dropped = dropStage(install, stage);
    ASSERT_TRUE(dropped) << dropped.err.message;
    EXPECT_TRUE(dropped.value);
    EXPECT_FALSE(exists(stage));
    // Gone already: nothing to do, and no error.
    const auto again = dropStage(install, stage);
    // True means that no stage is left, not that this call removed one, so a caller may repeat the
    // call.
    ASSERT_TRUE(again) << again.err.message;
    EXPECT_TRUE(again.value);
  }
  // The stage under downloads lay inside the install, so this shows that removing it took nothing
  // above it.
  EXPECT_TRUE(exists(joinPath({install, kLauncherFile})));
}

TEST(DropStage, RefusesAStageThatHoldsTheInstallOrItsRecords) {
  scratchDir root;
  const std::string install = root.at("install");
  writeFile(joinPath({install, kLauncherFile}), "launcher");
  writeFile(lastUpdatePath(install), "{}");
  writeFile(joinPath({rollbackRoot(install), "20260101T000000Z", kLauncherFile}), "old launcher");
  // The install itself, the folder around it, the updates folder, the rollback root and a single
  // copy in it: both a parent and a part of what must stay are refused.
  for (const std::string& stage : {install, root.at(""), updatesDirectory(install), rollbackRoot(install),
                                  joinPath({rollbackRoot(install), "20260101T000000Z"})}) {
    const auto dropped = dropStage(install, stage);
    EXPECT_FALSE(dropped) << stage;
    // The text is checked too, so that a removal that was tried and failed does not pass for a
    // refusal.
    EXPECT_NE(dropped.err.message.find("overlaps the install"), std::string::npos) << dropped.err.message;
  }
  // Looked at after all five calls: an error returned once files had already been deleted would
  // show here.
  EXPECT_TRUE(exists(joinPath({install, kLauncherFile})));
  EXPECT_TRUE(exists(lastUpdatePath(install)));
  EXPECT_TRUE(exists(joinPath({rollbackRoot(install), "20260101T000000Z", kLauncherFile})));
}

}  // namespace
}  // namespace launcher_client
