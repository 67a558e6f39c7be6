// The processes that run from an install's files, as real processes: a program started
// from the install is listed with its file, one started elsewhere and the caller are
// not, and on Linux a program whose file an update replaced still counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_client/install_paths.h"
#include "launcher_client/running_programs.h"
#include "launcher_client/this_process.h"
#include "support/child_process.h"
#include "support/helper_process.h"
#include "support/scratch_dir.h"

namespace launcher_client {
namespace {

namespace fs = std::filesystem;
using updater::testing::appears;
using updater::testing::helperProcess;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

std::vector<runningProgram> listed(const std::string& install) {
  auto programs = programsRunningFromInstall(install);
  EXPECT_TRUE(programs) << programs.err.message;
  return programs.value;
}

const runningProgram* find(const std::vector<runningProgram>& programs, int pid) {
  const auto at =
      std::find_if(programs.begin(), programs.end(), [&](const runningProgram& p) { return p.ProcessId == pid; });
  return at == programs.end() ? nullptr : &*at;
}

// The tests' helper program copied to `to` (with its mode, so that it runs); gives `to`.
std::string copyOfTheHelper(const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(fs::path(programPath("platform_test_helper")), fs::path(to));
  return to;
}

// A copy of the helper at `copyAt`, running until the test ends; it names itself in its
// pid file once it runs from there.
struct runningCopy {
  std::string path;
  std::string pidFile;
  helperProcess process;
  runningCopy(const std::string& copyAt, const std::string& folder, const std::string& name)
      : path(copyOfTheHelper(copyAt)),
        pidFile(joinPath({folder, name + ".pid"})),
        process({"sleep", pidFile}, folder, path) {}
};

TEST(RunningPrograms, AProgramStartedFromTheInstallIsListedWithItsFile) {
  scratchDir root;
  const std::string install = root.at("install dir");
  const std::string elsewhere = root.at("elsewhere");
  runningCopy core(joinPath({install, kCoreFile}), root.at(""), "core");
  runningCopy nested(joinPath({rollbackRoot(install), "20261216T100000Z", "qel_vyn_core.exe.running-0000abcd"}),
                     root.at(""), "moved aside");
  runningCopy outside(joinPath({elsewhere, kCoreFile}), root.at(""), "outside");
  for (const runningCopy* copy : {&core, &nested, &outside}) ASSERT_TRUE(appears(copy->pidFile)) << copy->path;

  const std::vector<runningProgram> programs = listed(install);
  for (const runningCopy* copy : {&core, &nested}) {
    const runningProgram* found = find(programs, copy->process.pid);
    ASSERT_NE(found, nullptr) << copy->path;
    EXPECT_TRUE(fs::equivalent(fs::path(found->Executable), fs::path(copy->path))) << found->Executable;
  }
  EXPECT_EQ(find(programs, outside.process.pid), nullptr) << "started from another folder";
  EXPECT_EQ(find(programs, ownProcessId()), nullptr);
  // A folder whose name only begins like the install's holds none of them.
  EXPECT_TRUE(listed(root.at("install")).empty());
  EXPECT_TRUE(listed(root.at("nothing here")).empty());
}

#ifndef _WIN32
// An update renames the new file over a running program's: the program runs on from the
// old file, and still counts as the install's, under the file's name.
TEST(RunningPrograms, AProgramWhoseFileWasReplacedStillCounts) {
  scratchDir root;
  const std::string install = root.at("install");
  runningCopy core(joinPath({install, kCoreFile}), root.at(""), "core");
  ASSERT_TRUE(appears(core.pidFile));
  writeFile(core.path + ".tmp", "the new core");
  fs::rename(fs::path(core.path + ".tmp"), fs::path(core.path));
  const std::vector<runningProgram> programs = listed(install);
  const runningProgram* found = find(programs, core.process.pid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Executable, (fs::canonical(fs::path(install)) / kCoreFile).string());
}
#endif

}  // namespace
}  // namespace launcher_client
