// An install folder in which the new launcher cannot be started: on Windows a working
// directory takes at most 258 characters, whatever the long-path setting. Such a folder
// is refused with the argument rules, before anything changes; before this rule, a run
// replaced every file and only then failed to start the launcher there (under wine it
// aborted, leaving its journal).
#include "e2e/e2e_support.h"
#include "install/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"

namespace updater::testing {
namespace {

#ifdef _WIN32

// The standard library of this build cannot reach past 260 characters: the updater's own
// file operations can.
void writeLong(const std::string& path, const std::string& content) {
  auto created = platform::createOrTruncate(path, 0644);
  ASSERT_TRUE(created) << created.err.message;
  EXPECT_FALSE(platform::writeAll(created.value, content));
  EXPECT_FALSE(platform::closeFile(created.value));
}

std::string readLong(const std::string& path) {
  auto read = platform::readWholeFile(path);
  return read ? read.value : "(unreadable: " + read.err.message + ")";
}

TEST(LongInstallFolder, AnInstallFolderTooLongToStartTheLauncherInIsRefusedWithTheArgumentRules) {
  launcherInstall f;
  f.stageRelease("confirm");
  std::string install = f.root.at("");
  while (install.size() < 630) install = platform::joinPath({install, std::string(48, 'l')});
  ASSERT_FALSE(platform::makeDirectories(install, 0755));
  for (const auto target : requiredTargets) {
    writeLong(platform::joinPath({install, std::string(target)}), "old " + std::string(target));
  }

  auto arguments = f.applyArguments();
  arguments[7] = install;
  arguments[9] = platform::joinPath({install, "qel_vyn_launcher.exe"});
  const auto outcome = f.run(arguments);
  EXPECT_EQ(outcome.exitCode, exit_status::kArguments);
  const auto messages = messagesIn(readLong(platform::joinPath({install, "updates", "launcher_updater.log"})));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(
      messages[0].rfind(
          "[ERROR] install directory cannot be the launcher's working directory: working directory " + install + ": ",
          0),
      0u)
      << messages[0];
  EXPECT_NE(
      messages[0].find("more than the 258 a working directory may have on Windows updater=" + std::string(kIdentity)),
      std::string::npos)
      << messages[0];
  for (const auto target : requiredTargets) {
    EXPECT_EQ(readLong(platform::joinPath({install, std::string(target)})), "old " + std::string(target));
  }
  EXPECT_TRUE(platform::queryStatus(platform::joinPath({install, "updates", "launcher_rollback"})).notFound);
  EXPECT_TRUE(platform::queryStatus(platform::joinPath({install, "updates", "launcher_update_journal.json"})).notFound);
  EXPECT_TRUE(exists(f.release.manifestPath));

  // A check of the same release for this install starts nothing there, and passes.
  auto verify = f.verifyArguments();
  verify.back() = install;
  EXPECT_EQ(f.run(verify).exitCode, exit_status::kSuccess);
}

#else

TEST(LongInstallFolder, AnInstallFolderTooLongToStartTheLauncherInIsRefusedWithTheArgumentRules) {
  GTEST_SKIP() << "only Windows limits a working directory to 258 characters; a POSIX path that long is no longer "
                  "than PATH_MAX (platform_process_test checks the POSIX limit)";
}

#endif

}  // namespace
}  // namespace updater::testing
