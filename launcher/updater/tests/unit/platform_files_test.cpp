// What the platform layer's file operations do where rights are missing and where a
// symbolic link stands at a path: a lasting denial is never `busy`, and no link is ever
// followed by an exclusive creation or a removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher_contract/busy_retry.h"
#include "install/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/host_fixtures.h"
#include "support/scratch_dir.h"
#include "support/symbolic_link.h"

namespace updater {
namespace {

using testing::exists;
using testing::hostFixture;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// Printed when hostFixture("") comes back empty, so a run without the fixtures fails with this
// reason before a path is built on them.
constexpr const char* kWithoutHostFixtures =
    "UPDATER_TEST_HOST_FIXTURES is not set: run the unit tests through ctest, which makes the host's "
    "fixtures first (tests/support/host_fixtures.sh)";

// The char8_t string makes the path read the bytes as UTF-8; from a plain std::string, Windows
// would take them in its narrow code page.
std::filesystem::path utf8Path(const std::string& path) { return std::u8string(path.begin(), path.end()); }

// Safe to call on either outcome: a creation that should have been refused but succeeded leaves no
// open handle behind, and the caller can still judge err afterwards.
void closeIfOpen(const result<platform::fileHandle>& created) {
  if (created) (void)platform::closeFile(created.value);
}

TEST(PlatformFiles, DenialsForLackOfRightsFailAtOnceWithoutBusy) {
  ASSERT_FALSE(hostFixture("").empty()) << kWithoutHostFixtures;
  if (const std::string why = testing::deniedFolderUnavailable(); !why.empty()) {
    GTEST_SKIP() << "the host could not make a folder that this user may not change: " << why;
  }
  const std::string denied = hostFixture("denied");
  const std::string held = hostFixture("denied/file.bin");
  scratchDir dir;
  writeFile(dir.at("new.bin"), "new bytes");

  const std::vector<std::pair<std::string, std::function<error()>>> operations = {
      {"create or truncate",
       [&] {
         auto created = platform::createOrTruncate(platform::joinPath({denied, "new.bin"}), 0644);
         closeIfOpen(created);
         return created.err;
       }},
      {"create exclusively",
       [&] {
         auto created = platform::createExclusive(platform::joinPath({denied, "new.bin"}), 0644);
         closeIfOpen(created);
         return created.err;
       }},
      {"make folders",
       [&] {
         return platform::makeDirectories(platform::joinPath({denied, "sub", "deeper"}), 0755);
       }},
      {"rename over a file in it", [&] { return platform::renameReplace(dir.at("new.bin"), held); }},
      {"rename a file out of it", [&] { return platform::renameReplace(held, dir.at("out.bin")); }},
      {"replace moving aside",
       [&] { return platform::replaceMovingAside(dir.at("new.bin"), held, held + ".running-1").err; }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    const error e = operation();
    EXPECT_TRUE(e);
    EXPECT_FALSE(e.busy) << e.message;
    EXPECT_FALSE(e.notFound) << e.message;
  }

  // A copy into the folder is not tried again, and its failure is not reported as busy.
  std::vector<int> retries;
  setRetryPolicy(retryPolicy{10'000'000, 100'000'000, 60'000'000'000, {}});
  setBusyObserver([&](const std::string&, int tried) { retries.push_back(tried); });
  const error copied = copyFile(dir.at("new.bin"), held);
  setRetryPolicy(retryPolicy{});
  setBusyObserver(nullptr);
  EXPECT_TRUE(copied);
  EXPECT_FALSE(copied.busy) << copied.message;
  EXPECT_TRUE(retries.empty());

  // Nothing changed on either side.
  EXPECT_EQ(readFile(held), "held\n");
  EXPECT_FALSE(exists(platform::joinPath({denied, "new.bin"})));
  EXPECT_FALSE(exists(platform::joinPath({denied, "sub"})));
  EXPECT_FALSE(exists(held + ".running-1"));
  EXPECT_EQ(readFile(dir.at("new.bin")), "new bytes");
  EXPECT_FALSE(exists(dir.at("out.bin")));
}

TEST(PlatformFiles, ExclusiveCreationRefusesEveryEntryAtThePathAndFollowsNoLink) {
  ASSERT_FALSE(hostFixture("").empty()) << kWithoutHostFixtures;
  scratchDir dir;
  writeFile(dir.at("file.bin"), "file");
  ASSERT_FALSE(platform::makeDirectories(dir.at("folder"), 0755));
  // Links that the host planted, to a file, to nothing and to a folder, and plain entries.
  for (const std::string& path : {hostFixture("links/file.link"), hostFixture("links/dangling.link"),
                                  hostFixture("links/folder.link"), dir.at("file.bin"), dir.at("folder")}) {
    SCOPED_TRACE(path);
    auto created = platform::createExclusive(path, 0600);
    closeIfOpen(created);
    EXPECT_TRUE(created.err.exists) << created.err.message;
    EXPECT_FALSE(created.err.busy) << created.err.message;
  }
  EXPECT_EQ(readFile(hostFixture("links/target.bin")), "target\n");
  EXPECT_FALSE(exists(hostFixture("links/missing.bin")));
  EXPECT_TRUE(std::filesystem::is_empty(utf8Path(hostFixture("links/folder"))));
  EXPECT_EQ(readFile(dir.at("file.bin")), "file");

  // A free name is created, and only once.
  auto fresh = platform::createExclusive(dir.at("fresh.bin"), 0600);
  ASSERT_FALSE(fresh.err) << fresh.err.message;
  closeIfOpen(fresh);
  auto again = platform::createExclusive(dir.at("fresh.bin"), 0600);
  closeIfOpen(again);
  EXPECT_TRUE(again.err.exists) << again.err.message;
}

TEST(PlatformFiles, ALinkIsRemovedItselfAndItsTargetStays) {
  struct plantedLink {
    std::string name;
    std::string target;  // relative to the scratch folder
    bool folder;
  };
  const std::vector<plantedLink> links = {
      {"file.link", "target.bin", false},
      {"dangling.link", "missing.bin", false},
      {"folder.link", "folder", true},
  };
  // Each link gets a scratch folder of its own with both possible targets in it, so a removal that
  // went through the link would show below.
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    scratchDir dir;
    writeFile(dir.at("target.bin"), "target");
    writeFile(dir.at("folder/inner.bin"), "inner");
    std::string why;
    // Windows tells links to folders from links to files, hence the flag. The skip leaves the
    // whole test, not just this round of the loop.
    if (!testing::plantSymbolicLink(dir.at(link.target), dir.at(link.name), link.folder, why)) {
      GTEST_SKIP() << "no program here can plant a symbolic link (" << why
                   << "); the host's links serve the test of exclusive creation";
    }
    auto created = platform::createExclusive(dir.at(link.name), 0600);
    closeIfOpen(created);
    EXPECT_TRUE(created.err.exists) << created.err.message;

    const error removed = platform::removePath(dir.at(link.name));
    EXPECT_FALSE(removed) << removed.message;
    EXPECT_FALSE(exists(dir.at(link.name)));
    EXPECT_EQ(readFile(dir.at("target.bin")), "target");
    // For folder.link this shows that the removal did not descend through the link and empty the
    // folder.
    EXPECT_EQ(readFile(dir.at("folder/inner.bin")), "inner");
    EXPECT_FALSE(exists(dir.at("missing.bin")));

    // The name is free again for a file of our own.
    auto fresh = platform::createExclusive(dir.at(link.name), 0600);
    // For dangling.link this is the firmest proof of removal: a link still at the name would be
    // refused as existing, as it was before.
    EXPECT_FALSE(fresh.err) << fresh.err.message;
    closeIfOpen(fresh);
  }
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

// A failure on an open file names the file it was opened by, never a descriptor or a
// handle's number: a write to a file opened only for reading, on every system.
TEST(PlatformFiles, AnOpenFilesErrorsNameItsPath) {
  testing::scratchDir dir;
  const std::string path = dir.at("read only here.bin");
  testing::writeFile(path, "bytes");
  auto opened = platform::openForReading(path);
  ASSERT_TRUE(opened) << opened.err.message;
  const error written = platform::writeAll(opened.value, "more");
  ASSERT_TRUE(written);
  EXPECT_EQ(written.message.rfind("write " + path + ": ", 0), 0u) << written.message;
  (void)platform::closeFile(opened.value);
}

#ifndef _WIN32
// A full device, as a full disk answers a write.
TEST(PlatformFiles, AWriteToAFullDeviceNamesTheFile) {
  auto opened = platform::openForAppend("/dev/full", 0644);
  ASSERT_TRUE(opened) << opened.err.message;
  const error written = platform::writeAll(opened.value, std::string(4096, 'x'));
  EXPECT_EQ(written.message, "write /dev/full: No space left on device");
  (void)platform::closeFile(opened.value);
}
#endif

}  // namespace
}  // namespace updater
