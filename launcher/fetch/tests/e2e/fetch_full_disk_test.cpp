// A download onto a real full disk: an install and its stage on a small tmpfs of their own.
// A disk that fills up while the download writes ends it at once, with no other route
// tried on the same disk and nothing unfinished left to keep the disk full; a download
// that would not fit says how much room is missing before it fetches anything; and the
// same download goes through once there is room. Linux only, as root: nothing else can
// mount a file system for a test.
#ifdef __linux__

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/fetch_fixture.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
using updater::testing::readFile;
using updater::testing::scratchDir;

// The requests for files and patches of release 2.
std::vector<std::string> releaseRequests(const std::vector<loggedRequest>& requests) {
  std::vector<std::string> found;
  for (const loggedRequest& request : requests) {
    if (request.Path.rfind("/stable/2/files/", 0) == 0 || request.Path.rfind("/stable/2/patches/", 0) == 0) {
      found.push_back(request.Path);
    }
  }
  return found;
}

std::vector<std::string> unfinishedIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial") != std::string::npos && name != "manifest.json.partial" &&
        name != "manifest.sig.partial") {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// Takes every byte the disk has left, as another program filling the disk would.
void fillUp(const std::string& path) {
  std::ofstream filler(path, std::ios::binary);
  const std::string block(64 * 1024, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
}

class FetchFullDisk : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};
  std::string disk = work.at("disk");

  void SetUp() override {
    fs::create_directories(disk);
    if (::geteuid() != 0) {
      GTEST_SKIP() << "only root can mount a file system (a tmpfs of 4 MiB)";
    }
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0) {
      FAIL() << "mount -t tmpfs failed: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }
  bool mounted = false;
};

TEST_F(FetchFullDisk, ADiskThatFillsUpEndsTheDownloadAndGivesTheRoomBack) {
  webServer server("full_disk");
  ASSERT_TRUE(server.running()) << server.failure();
  const fileSet first = programLikeFiles(1);
  fileSet second;
  std::uint32_t seed = 2;
  for (const auto& [name, bytes] : first) second[name] = editedBytes(bytes, seed++);
  keys.publish(server.siteDir(), "stable", 1, first);
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 2, second);
  const std::string install = writeInstall(disk + "/install", first);
  auto check = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_TRUE(check) << check.err.message;
  ASSERT_EQ(check.value.Answer, checkAnswer::updateAvailable);
  const std::string stage = disk + "/install/updates/stage";
  const std::string filler = disk + "/filler";
  (void)server.requestsLogged();

  // The disk fills up as soon as the download has begun to write.
  bool filled = false;
  std::vector<fileOutcome> told;
  auto staged = downloadRelease(
      install, check.value.Update, stage,
      [&](std::int64_t, std::int64_t) {
        if (!filled) fillUp(filler);
        filled = true;
      },
      nullptr, quickOptions(), [&](const fileOutcome& file) { told.push_back(file); });
  ASSERT_TRUE(filled);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.value.NotEnoughSpace);
  EXPECT_EQ(staged.value.SpaceMissing, 0);
  EXPECT_NE(staged.err.message.find("No space left on device"), std::string::npos) << staged.err.message;
  EXPECT_NE(staged.err.message.find(stage), std::string::npos) << "the message names the file: " << staged.err.message;
  EXPECT_EQ(staged.err.message.find(" fd "), std::string::npos) << staged.err.message;
  // No other route was tried on the same disk: the patches were taken, no whole file.
  for (const fileOutcome& file : told) {
    EXPECT_EQ(file.Route, fileRoute::patch) << file.File;
    EXPECT_TRUE(file.FallbackReason.empty()) << file.FallbackReason;
  }
  for (const std::string& path : releaseRequests(server.requestsLogged())) {
    EXPECT_NE(path.rfind("/stable/2/patches/", 0), std::string::npos) << "fetched whole: " << path;
  }
  EXPECT_EQ(unfinishedIn(stage), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(stage + "/patches"));

  // With the disk still full, the next call says how much is missing and fetches nothing.
  auto again = downloadRelease(install, check.value.Update, stage, {}, nullptr, quickOptions());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.value.NotEnoughSpace);
  EXPECT_GT(again.value.SpaceMissing, 0);
  const std::string expected = "not enough disk space for the download in " + stage + ": " +
                               std::to_string(again.value.SpaceMissing) + " bytes are missing (";
  EXPECT_EQ(again.err.message.rfind(expected, 0), 0u) << again.err.message;
  EXPECT_EQ(releaseRequests(server.requestsLogged()), std::vector<std::string>{});

  // Room again: the same download goes through, and the stage is the release.
  fs::remove(filler);
  auto done = downloadRelease(install, check.value.Update, stage, {}, nullptr, quickOptions());
  ASSERT_TRUE(done) << done.err.message;
  EXPECT_FALSE(done.value.NotEnoughSpace);
  for (const auto& [name, content] : release.Files) EXPECT_TRUE(readFile(stage + "/files/" + name) == content) << name;
  const verifyRun verified = verifyOnly(stage);
  EXPECT_EQ(verified.status, 0) << verified.output;
  // The install is only read.
  for (const auto& [name, content] : first) EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
}

}  // namespace
}  // namespace launcher_fetch::testing

#endif
