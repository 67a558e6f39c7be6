// The fetch library in an install that another account could change: a check believes no
// record of accepted pointers that anyone but the install's owner could have put there,
// and a download writes into no stage that is a link to somewhere else.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/fetch_fixture.h"
#include "launcher_client/install_paths.h"
#include "launcher_fetch/freshness.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/paths.h"
#include "support/scratch_dir.h"
#include "support/symbolic_link.h"
#include "support/web_server.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
namespace platform = updater::platform;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

bool refusedAsUntrusted(const std::string& message) {
  return message.find("install not trusted: ") != std::string::npos;
}

class FetchOwnership : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};
  std::string install = work.at("install");
  std::string updates = launcher_client::updatesDirectory(install);

  void SetUp() override { fs::create_directories(fs::path(updates)); }
};

// A link planted at the stage's place inside the install never takes a byte elsewhere.
TEST_F(FetchOwnership, ADownloadIntoAStageThatIsALinkIsRefusedAndWritesNothing) {
  webServer server("ownership_stage_link");
  ASSERT_TRUE(server.running()) << server.failure();
  keys.publish(server.siteDir(), "stable", 2);
  auto check = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_TRUE(check) << check.err.message;

  const std::string elsewhere = work.at("elsewhere");
  fs::create_directories(fs::path(elsewhere));
  const std::string stage = platform::joinPath({updates, "stage"});
  std::string why;
  if (!updater::testing::plantSymbolicLink(elsewhere, stage, true, why)) GTEST_SKIP() << why;
  auto done = downloadRelease(install, check.value.Update, stage, {}, nullptr, quickOptions());
  ASSERT_FALSE(done);
  EXPECT_TRUE(refusedAsUntrusted(done.err.message)) << done.err.message;
  EXPECT_TRUE(fs::is_empty(fs::path(elsewhere)));
}

#ifndef _WIN32

// An install whose "updates" folder others may write: neither a check nor a download
// reads or writes anything there.
TEST_F(FetchOwnership, AnUpdatesFolderThatOthersMayWriteIsRefusedByTheCheckAndTheDownload) {
  webServer server("ownership_loose_updates");
  ASSERT_TRUE(server.running()) << server.failure();
  keys.publish(server.siteDir(), "stable", 2);
  auto offered = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_TRUE(offered) << offered.err.message;
  const std::string record = readFile(freshnessRecordPath(install));

  fs::permissions(fs::path(updates), fs::perms::all);
  auto check = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.value.Answer, checkAnswer::freshnessRecordFailed);
  EXPECT_TRUE(refusedAsUntrusted(check.err.message)) << check.err.message;
  const std::string stage = platform::joinPath({updates, "stage"});
  auto done = downloadRelease(install, offered.value.Update, stage, {}, nullptr, quickOptions());
  ASSERT_FALSE(done);
  EXPECT_TRUE(refusedAsUntrusted(done.err.message)) << done.err.message;
  EXPECT_FALSE(fs::exists(fs::path(stage)));
  EXPECT_EQ(readFile(freshnessRecordPath(install)), record);
}

// A record of accepted pointers that another account put there is believed by no check:
// it could lower what this install accepts, or raise it to lock updates out.
TEST_F(FetchOwnership, ARecordOfAcceptedPointersOfAnotherAccountIsNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user (a numeric uid through lchown)";
  webServer server("ownership_foreign_record");
  ASSERT_TRUE(server.running()) << server.failure();
  keys.publish(server.siteDir(), "stable", 2);
  const std::string record = freshnessRecordPath(install);
  writeFile(record, "{\"freshness_version\": 1, \"channels\": []}\n");
  ASSERT_EQ(::lchown(record.c_str(), 4242, 4242), 0);
  auto check = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.value.Answer, checkAnswer::freshnessRecordFailed);
  EXPECT_TRUE(refusedAsUntrusted(check.err.message)) << check.err.message;
  EXPECT_EQ(readFile(record), "{\"freshness_version\": 1, \"channels\": []}\n");
}

#endif

}  // namespace
}  // namespace launcher_fetch::testing
