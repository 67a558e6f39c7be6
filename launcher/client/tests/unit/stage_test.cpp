// Dropping a stage: it goes with everything in it, wherever it lies, unless removing it
// would take the install or the updater's records with it. And telling a whole stage from
// one that a download or a removal left half done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_client/install_paths.h"
#include "launcher_client/stage.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// Only both documents and every file the manifest names, each with its size, make a
// whole stage; whether they are the signed bytes is the updater's check.
TEST(StagedUpdateComplete, OnlyBothDocumentsAndEveryFileMakeAWholeStage) {
  struct row {
    const char* name;
    void (*damage)(const updater::testing::releaseFixture&);
    bool complete;
  };
  const row rows[] = {
      {"as staged", [](const updater::testing::releaseFixture&) {}, true},
      {"without its signature",
       [](const updater::testing::releaseFixture& r) { std::filesystem::remove(r.signaturePath); }, false},
      {"with an empty signature", [](const updater::testing::releaseFixture& r) { writeFile(r.signaturePath, ""); },
       false},
      {"without its manifest",
       [](const updater::testing::releaseFixture& r) { std::filesystem::remove(r.manifestPath); }, false},
      {"with a manifest that is no JSON",
       [](const updater::testing::releaseFixture& r) { writeFile(r.manifestPath, "not a manifest"); }, false},
      {"with a manifest that names no file",
       [](const updater::testing::releaseFixture& r) { writeFile(r.manifestPath, "{\"files\": []}"); }, false},
      {"without one of its files",
       [](const updater::testing::releaseFixture& r) {
         std::filesystem::remove(r.stageDir + "/files/vyninjector.exe");
       },
       false},
      {"with a file cut short",
       [](const updater::testing::releaseFixture& r) {
         const std::string path = r.stageDir + "/files/qel_vyn_core.exe";
         writeFile(path, readFile(path).substr(1));
       },
       false},
      {"without its files at all",
       [](const updater::testing::releaseFixture& r) { std::filesystem::remove_all(r.stageDir + "/files"); }, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scratchDir root;
    const auto release = updater::testing::makeRelease(root.at(""));
    r.damage(release);
    const auto complete = stagedUpdateComplete({release.stageDir, release.manifestPath, release.signaturePath});
    ASSERT_TRUE(complete) << complete.err.message;
    EXPECT_EQ(complete.value, r.complete);
  }
}

TEST(DropStage, RemovesTheStageWhereverItLies) {
  scratchDir root;
  const std::string install = root.at("install dir");
  writeFile(joinPath({install, kLauncherFile}), "launcher");
  for (const std::string& stage :
       {stageDirectory(install), joinPath({install, "downloads", "next"}), root.at("stage outside caf\xC3\xA9")}) {
    SCOPED_TRACE(stage);
    writeFile(joinPath({stage, "files", kCoreFile}), "staged core");
    writeFile(joinPath({stage, "manifest.json"}), "{}");
    const auto dropped = dropStage(install, stage);
    ASSERT_TRUE(dropped) << dropped.err.message;
    EXPECT_TRUE(dropped.value);
    EXPECT_FALSE(exists(stage));
    // Gone already: nothing to do, and no error.
    const auto again = dropStage(install, stage);
    ASSERT_TRUE(again) << again.err.message;
    EXPECT_TRUE(again.value);
  }
  EXPECT_TRUE(exists(joinPath({install, kLauncherFile})));
}

TEST(DropStage, RefusesAStageThatHoldsTheInstallOrItsRecords) {
  scratchDir root;
  const std::string install = root.at("install");
  writeFile(joinPath({install, kLauncherFile}), "launcher");
  writeFile(lastUpdatePath(install), "{}");
  writeFile(joinPath({rollbackRoot(install), "20260101T000000Z", kLauncherFile}), "old launcher");
  for (const std::string& stage : {install, root.at(""), updatesDirectory(install), rollbackRoot(install),
                                   joinPath({rollbackRoot(install), "20260101T000000Z"})}) {
    const auto dropped = dropStage(install, stage);
    EXPECT_FALSE(dropped) << stage;
    EXPECT_NE(dropped.err.message.find("overlaps the install"), std::string::npos) << dropped.err.message;
  }
  EXPECT_TRUE(exists(joinPath({install, kLauncherFile})));
  EXPECT_TRUE(exists(lastUpdatePath(install)));
  EXPECT_TRUE(exists(joinPath({rollbackRoot(install), "20260101T000000Z", kLauncherFile})));
}

}  // namespace
}  // namespace launcher_client
