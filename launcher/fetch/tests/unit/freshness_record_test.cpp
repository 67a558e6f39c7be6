// The install's record of accepted pointers as a file: written whole and owner-only, read
// back as written, a missing one empty, a damaged one an error that names it; and the
// channel switch that marks it.
#include <gtest/gtest.h>

#include "freshness_record.h"
#include "launcher_client/install_paths.h"
#include "launcher_fetch/freshness.h"
#include "launcher_platform/files.h"
#include "support/scratch_dir.h"

namespace launcher_fetch::detail {
namespace {

using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

TEST(FreshnessRecord, IsWrittenWholeOwnerOnlyAndReadBackAsWritten) {
  scratchDir work;
  const std::string install = work.at("install");
  const std::string path = freshnessRecordPath(install);
  EXPECT_EQ(path, launcher_client::joinPath({install, "updates", "launcher_feed_freshness.json"}));

  auto missing = readFreshnessRecord(path);
  ASSERT_TRUE(missing) << missing.err.message;
  EXPECT_TRUE(missing.value.Channels.empty());

  freshnessRecord record;
  record.Channels = {{"stable", 7, "2026-05-01T10:00:00Z", false}, {"beta", 9, "2026-05-02T11:30:00Z", true}};
  ASSERT_FALSE(writeFreshnessRecord(path, record));
  EXPECT_FALSE(exists(path + ".tmp"));
  auto read = readFreshnessRecord(path);
  ASSERT_TRUE(read) << read.err.message;
  ASSERT_EQ(read.value.Channels.size(), 2u);
  EXPECT_EQ(read.value.Channels[1].Channel, "beta");
  EXPECT_EQ(read.value.Channels[1].Sequence, 9);
  EXPECT_EQ(read.value.Channels[1].IssuedAt, "2026-05-02T11:30:00Z");
  EXPECT_TRUE(read.value.Channels[1].EnteredBySwitch);
  EXPECT_FALSE(read.value.Channels[0].EnteredBySwitch);
  EXPECT_EQ(encodeFreshnessRecord(read.value), readFile(path));
#ifndef _WIN32
  auto mode = updater::platform::permissionsAt(path);
  ASSERT_TRUE(mode) << mode.err.message;
  EXPECT_EQ(mode.value, 0600u);
#endif
}

TEST(FreshnessRecord, ADamagedRecordIsAnErrorThatNamesItAndNeverAnEmptyOne) {
  scratchDir work;
  const std::string path = freshnessRecordPath(work.at("install"));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"freshness_version\": 1, \"channels\": ["},
      {"another version", "{\"freshness_version\": 2, \"channels\": []}"},
      {"no version", "{\"channels\": []}"},
      {"a channel twice",
       "{\"freshness_version\": 1, \"channels\": [{\"channel\": \"stable\", \"sequence\": 1, \"issued_at\": \"\"},"
       " {\"channel\": \"stable\", \"sequence\": 2, \"issued_at\": \"\"}]}"},
      {"a channel without a name", "{\"freshness_version\": 1, \"channels\": [{\"sequence\": 1}]}"},
      {"a sequence that is text",
       "{\"freshness_version\": 1, \"channels\": [{\"channel\": \"stable\", \"sequence\": \"1\"}]}"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    writeFile(path, text);
    auto read = readFreshnessRecord(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.err.message.find("the record of accepted pointers " + path + " is damaged: "), std::string::npos)
        << read.err.message;
  }
}

TEST(FreshnessRecord, ASwitchMarksTheNewChannelAndKeepsEveryMemory) {
  scratchDir work;
  const std::string install = work.at("install");
  const std::string path = freshnessRecordPath(install);
  freshnessRecord record;
  record.Channels = {{"beta", 9, "2026-05-02T11:30:00Z", false}, {"stable", 7, "2026-05-01T10:00:00Z", false}};
  ASSERT_FALSE(writeFreshnessRecord(path, record));

  EXPECT_FALSE(switchChannel(install, "stable"));
  EXPECT_FALSE(switchChannel(install, "nightly"));
  auto read = readFreshnessRecord(path);
  ASSERT_TRUE(read) << read.err.message;
  ASSERT_EQ(read.value.Channels.size(), 3u);
  EXPECT_FALSE(read.value.find("beta")->EnteredBySwitch);
  EXPECT_EQ(read.value.find("beta")->Sequence, 9);
  EXPECT_TRUE(read.value.find("stable")->EnteredBySwitch);
  EXPECT_EQ(read.value.find("stable")->Sequence, 7);
  EXPECT_EQ(read.value.find("stable")->IssuedAt, "2026-05-01T10:00:00Z");
  EXPECT_TRUE(read.value.find("nightly")->EnteredBySwitch);
  EXPECT_TRUE(read.value.find("nightly")->IssuedAt.empty());

  // Refused, and nothing changed: a name that is no channel, a damaged record.
  const std::string before = readFile(path);
  const launcher_client::error badName = switchChannel(install, "../stable");
  EXPECT_NE(badName.message.find("not a plain folder name"), std::string::npos) << badName.message;
  EXPECT_EQ(readFile(path), before);
  writeFile(path, "{");
  const launcher_client::error damaged = switchChannel(install, "beta");
  EXPECT_NE(damaged.message.find("is damaged"), std::string::npos) << damaged.message;
  EXPECT_EQ(readFile(path), "{");
}

}  // namespace
}  // namespace launcher_fetch::detail
