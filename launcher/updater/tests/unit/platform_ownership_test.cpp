// The ownership rule on entries that the host made (support/host_fixtures.sh), the same
// for both builds: under wine a file's owner and access control list come from its owner
// and mode on the host. And the folder operations that act relative to an open folder,
// which never follow a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "launcher_platform/files.h"
#include "launcher_platform/ownership.h"
#include "launcher_platform/paths.h"
#include "support/host_fixtures.h"
#include "support/scratch_dir.h"
#include "support/symbolic_link.h"

namespace updater {
namespace {

using platform::entryKind;
using testing::exists;
using testing::hostFixture;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

constexpr const char* kWithoutHostFixtures =
    "UPDATER_TEST_HOST_FIXTURES is not set: run the unit tests through ctest, which makes the host's "
    "fixtures first (tests/support/host_fixtures.sh)";

std::string trust(const std::string& name) { return hostFixture("trust/" + name); }

std::string othersUnavailable() {
  const std::string marker = trust("others.unavailable");
  return exists(marker) ? readFile(marker) : std::string();
}

TEST(Ownership, OnlyAnEntryOfOurOwnThatNobodyElseMayChangePasses) {
  ASSERT_FALSE(hostFixture("").empty()) << kWithoutHostFixtures;
  struct row {
    const char* name;
    entryKind kind;
    const char* why;  // a part of the refusal's message; nullptr: it passes
    bool needsOthers = false;
  };
#ifdef _WIN32
  const char* const kOthersWrite = "may be changed by Everyone (S-1-1-0, access 0x";
  const char* const kOthersOwn = "belongs to NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7)";
  const char* const kLink = "is a link, junction or other reparse point";
#else
  const char* const kOthersWrite = "may be changed by other users (mode 0";
  const char* const kOthersOwn = "belongs to user 4242";
  const char* const kLink = "is a symbolic link";
#endif
  const std::vector<row> rows = {
      {"own", entryKind::folder, nullptr},
      {"own.bin", entryKind::file, nullptr},
      {"open", entryKind::folder, kOthersWrite},
      {"open.bin", entryKind::file, kOthersWrite},
#ifndef _WIN32
      // Wine gives a group no entry of its own: only the POSIX build can tell this.
      {"group", entryKind::folder, "may be changed by other users (mode 0775)"},
#endif
      {"others", entryKind::folder, kOthersOwn, true},
      {"others.bin", entryKind::file, kOthersOwn, true},
      {"own.link", entryKind::folder, kLink},
      {"twice.bin", entryKind::file, "has 2 names (hard links)"},
      {"own", entryKind::file, "is not a regular file"},
      {"own.bin", entryKind::folder, "is not a folder"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needsOthers && !othersUnavailable().empty()) {
      std::cout << "[ skipped  ] " << r.name << ": " << othersUnavailable();
      continue;
    }
    const error e = platform::checkOwnedEntry(trust(r.name), r.kind);
    if (r.why == nullptr) {
      EXPECT_FALSE(e) << e.message;
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_FALSE(e.notFound) << e.message;
    EXPECT_NE(e.message.find(trust(r.name)), std::string::npos) << e.message;  // it names the path
    EXPECT_NE(e.message.find(r.why), std::string::npos) << e.message;
  }
  const error missing = platform::checkOwnedEntry(trust("missing.bin"), entryKind::file);
  EXPECT_TRUE(missing.notFound) << missing.message;
}

// The same judgement through an open folder: its own entry and the entries in it.
TEST(Ownership, AnOpenFolderAndItsEntriesAreJudgedWithoutFollowingALink) {
  ASSERT_FALSE(hostFixture("").empty()) << kWithoutHostFixtures;
  auto folder = platform::openFolder(hostFixture("trust"));
  ASSERT_TRUE(folder) << folder.err.message;
  const platform::folderCloser close(folder.value);
  EXPECT_FALSE(platform::checkOwnedFolder(folder.value));
  EXPECT_FALSE(platform::checkOwnedEntryIn(folder.value, "own", entryKind::folder));
  EXPECT_TRUE(platform::checkOwnedEntryIn(folder.value, "open", entryKind::folder));
  EXPECT_TRUE(platform::checkOwnedEntryIn(folder.value, "own.link", entryKind::folder));
  EXPECT_TRUE(platform::checkOwnedEntryIn(folder.value, "missing", entryKind::folder).notFound);

  auto open = platform::openFolderIn(folder.value, "open");
  ASSERT_TRUE(open) << open.err.message;
  const platform::folderCloser closeOpen(open.value);
  EXPECT_TRUE(platform::checkOwnedFolder(open.value));

  // A link at the name of a folder is never opened as that folder.
  const auto linked = platform::openFolder(trust("own.link"));
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.err.message.find(trust("own.link")), std::string::npos) << linked.err.message;
  EXPECT_FALSE(platform::openFolderIn(folder.value, "own.link"));
}

// Removal relative to an open folder: a link among its entries goes as itself, and what
// it points to stays; nothing outside the folder is reached.
TEST(Ownership, RemovalInAnOpenFolderNeverLeavesIt) {
  scratchDir dir;
  writeFile(dir.at("copies/a/file.bin"), "a");
  writeFile(dir.at("copies/b/deeper/file.bin"), "b");
  writeFile(dir.at("outside/kept.bin"), "kept");
  auto folder = platform::openFolder(dir.at("copies"));
  ASSERT_TRUE(folder) << folder.err.message;
  const platform::folderCloser close(folder.value);

  auto entries = platform::listFolder(folder.value);
  ASSERT_TRUE(entries) << entries.err.message;
  EXPECT_EQ(entries.value.size(), 2u);
  for (const auto& entry : entries.value) EXPECT_TRUE(entry.isDirectory) << entry.name;

  EXPECT_FALSE(platform::removeTreeIn(folder.value, "b"));
  EXPECT_FALSE(exists(dir.at("copies/b")));
  EXPECT_TRUE(exists(dir.at("copies/a/file.bin")));
  EXPECT_TRUE(platform::removeTreeIn(folder.value, "missing").notFound);
  auto a = platform::openFolderIn(folder.value, "a");
  ASSERT_TRUE(a) << a.err.message;
  const platform::folderCloser closeA(a.value);
  EXPECT_FALSE(platform::removeEntryIn(a.value, "file.bin"));
  EXPECT_FALSE(exists(dir.at("copies/a/file.bin")));

  std::string why;
  if (!testing::plantSymbolicLink(dir.at("outside"), dir.at("copies/c.link"), true, why)) {
    GTEST_SKIP() << "no program here can plant a symbolic link (" << why
                 << "); the host's links serve the tests of opening a folder";
  }
  entries = platform::listFolder(folder.value);
  ASSERT_TRUE(entries) << entries.err.message;
  for (const auto& entry : entries.value) {
    if (entry.name == "c.link") {
      EXPECT_FALSE(entry.isDirectory);
    }
  }
  EXPECT_FALSE(platform::openFolderIn(folder.value, "c.link"));
  EXPECT_FALSE(platform::removeTreeIn(folder.value, "c.link"));
  EXPECT_FALSE(exists(dir.at("copies/c.link")));
  EXPECT_EQ(readFile(dir.at("outside/kept.bin")), "kept");
}

}  // namespace
}  // namespace updater
