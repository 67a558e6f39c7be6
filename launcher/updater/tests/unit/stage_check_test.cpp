/*
 * Tests the rule that tells whether removing a staging folder would also remove the install or its
 * rollback and health data. Real folders are created in a scratch directory, then the same places
 * are named in different spellings, through the working directory and through a link.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_platform/paths.h"
#include "launcher_contract/stage_rules.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::scratchDir;

TEST(StageCheck, AStageThatRemovingWouldTakeTheInstallWithItIsCaught) {
  scratchDir dir;
  const std::string install = dir.at("apps/qel");
  // Folders are made on disk so that links and relative paths can be resolved against something
  // real.
  fs::create_directories(install + "/updates/launcher_rollback/20240501T134510.123456789Z");
  fs::create_directories(install + "/updates/launcher_health");
  fs::create_directories(install + "/updates/staged/files");
  fs::create_directories(dir.at("stage/files"));
  struct row {
    std::string stage;
    bool overlaps;
  };
  // launcher_rollback_extra and apps/qel2 begin with the text of a protected path but are separate
  // folders. They must not match, so paths have to be compared by whole components and not as
  // string prefixes.
  const row rows[] = {
      {install, true},
      {install + "/", true},
      {install + "/./updates/..", true},
      {dir.at("apps"), true},  // holds the install
      {dir.at(""), true},
      {install + "/updates", true},
      {install + "/updates/launcher_rollback", true},
      {install + "/updates/launcher_rollback/20240501T134510.123456789Z", true},
      {install + "/updates/launcher_health", true},
      {install + "/updates/launcher_health/x", true},
      {install + "/updates/staged", false},  // elsewhere inside the install is fine
      {install + "/updates/launcher_rollback_extra", false},
      {dir.at("stage"), false},
      {dir.at("apps/qel2"), false},
#ifdef _WIN32
      {dir.at("APPS/QEL"), true},  // Windows compares without regard to case
#endif
  };
  for (const auto& r : rows) EXPECT_EQ(stageOverlapsInstall(r.stage, install), r.overlaps) << r.stage;

  // Other spellings of the same folders: relative to the working directory, and a link.
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so relative names are tested between this
  // line and its restoration.
  fs::current_path(install);
  EXPECT_TRUE(stageOverlapsInstall(".", install));
  EXPECT_TRUE(stageOverlapsInstall("updates", install));
  EXPECT_FALSE(stageOverlapsInstall("updates/staged", install));
  // Restored before the scratch folder goes away, so later tests do not start in a directory that
  // no longer exists.
  fs::current_path(before);
#ifndef _WIN32
  // The link lies outside the install, so only resolving it reveals the overlap.
  fs::create_directory_symlink(install, dir.at("link"));
  EXPECT_TRUE(stageOverlapsInstall(dir.at("link"), install));
  EXPECT_TRUE(stageOverlapsInstall(dir.at("link") + "/updates/launcher_rollback", install));
#endif
}

}  // namespace
}  // namespace updater
