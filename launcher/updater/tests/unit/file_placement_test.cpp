/*
 * Runs the copy and replace functions on real files in a scratch directory and checks what is left
 * on disk after success and after failure. The path under test is the same throughout: the new
 * bytes go to "<destination>.tmp", and a rename then puts them in place. The tests therefore look
 * at three things: the returned error, the destination, and the temporary file. File modes and
 * symbolic links are tested on POSIX, the read-only attribute on Windows. The last test calls the
 * shared replace step directly, with its own check and rename.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "install/file_placement.h"
#include "launcher_contract/file_placement.h"
#include "launcher_contract/install_layout.h"
#include "launcher_platform/files.h"
#include "support/scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// Larger than any sensible copy buffer and holding every byte value.
std::string bulkBytes() {
  std::string bytes;
  // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256. Adding i / 256
  // shifts each block by one: byte 0 is 0 and byte 256 is 1. A copy that repeats or swaps
  // neighbouring blocks therefore shows up.
  for (int i = 0; i < 300 * 1024; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return bytes;
}

// The table in the ReplaceThroughTemporary test spells this text out again, so the two must change
// together.
const std::string kOld = "old destination bytes";

// One row of the fault table: what stands on disk before the copy, and what must stand there
// afterwards.
struct copyCase {
  const char* name;
  std::string sourceContent;  // written at "src.bin" unless `sourceMissing`
  bool sourceMissing;
  const char* destination;  // relative to the scratch directory
  // Sets up the obstacle after the source is written; it may be empty when a row needs none.
  std::function<void(const scratchDir&)> prepare;
  bool succeeds;
  const char* errorNames;                    // relative path the error text must contain
  std::optional<std::string> temporaryLeft;  // content of "<destination>.tmp" afterwards, if any
};

TEST(CopyFile, HandlesRealFaultsStepByStep) {
  const std::string bulk = bulkBytes();
  const copyCase cases[] = {
      {"new destination under missing parents", bulk, false, "a/b/c/dest.bin", nullptr, true, "", std::nullopt},
      {"stale temporary file is replaced", bulk, false, "dest.bin",
       [&](const scratchDir& d) {
         writeFile(d.at("dest.bin"), kOld);
         // Longer than the new content on purpose: writing over it without truncating would leave
         // a tail of old bytes.
         writeFile(d.at("dest.bin.tmp"), bulk + bulk + "left over by an earlier run");
       },
       true, "", std::nullopt},
      {"empty source gives an empty destination", "", false, "dest.bin",
       [](const scratchDir& d) { writeFile(d.at("dest.bin"), kOld); }, true, "", std::nullopt},
      {"read-only destination is replaced", bulk, false, "dest.bin",
       [](const scratchDir& d) {
         writeFile(d.at("dest.bin"), kOld);
         // With the write bits gone, Windows marks the file read-only, which by itself blocks
         // replacing it there.
         fs::permissions(d.at("dest.bin"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       true, "", std::nullopt},
      {"missing source leaves the destination alone", "", true, "dest.bin",
       [](const scratchDir& d) { writeFile(d.at("dest.bin"), kOld); }, false, "src.bin", std::nullopt},
      {"file where the parent directory should be", bulk, false, "blocker/dest.bin",
       [](const scratchDir& d) { writeFile(d.at("blocker"), "a plain file"); }, false, "blocker", std::nullopt},
      {"folder with a file where the temporary file should be", bulk, false, "dest.bin",
       [](const scratchDir& d) {
         writeFile(d.at("dest.bin"), kOld);
         // A folder with something in it cannot be cleared away by a plain file removal, so the
         // copy has to stop before it writes anything.
         writeFile(d.at("dest.bin.tmp/inside.txt"), "keep me");
       },
       false, "dest.bin.tmp", std::nullopt},
      {"folder where the destination should be", bulk, false, "dest",
       [](const scratchDir& d) { writeFile(d.at("dest/inside.txt"), "keep me"); }, false, "dest", bulk},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    const std::string source = dir.at("src.bin");
    const std::string destination = dir.at(c.destination);
    const std::string temporary = destination + ".tmp";
    if (!c.sourceMissing) writeFile(source, c.sourceContent);
    if (c.prepare) c.prepare(dir);
    // Taken after `prepare`, so it sees the state that the copy meets. It is false for a missing
    // destination and for a folder.
    const bool destinationWasFile = fs::is_regular_file(destination);
    const std::string before = destinationWasFile ? readFile(destination) : "";

    const error e = copyFile(source, destination);

    if (c.succeeds) {
      ASSERT_FALSE(e) << e.message;
      EXPECT_EQ(readFile(destination), c.sourceContent);
      EXPECT_FALSE(exists(temporary));
      // The new file is writable whatever the old one was.
      EXPECT_NE(fs::status(destination).permissions() & fs::perms::owner_write, fs::perms::none);
      continue;
    }
    ASSERT_TRUE(e);
    // The message must name the full path that caused the trouble, which is not the destination in
    // each row: a blocked parent is named itself.
    EXPECT_NE(e.message.find(dir.at(c.errorNames)), std::string::npos) << e.message;
    // Not found is reserved for a missing source. A blocked parent or temporary name must not look
    // like one to the caller.
    EXPECT_FALSE(e.notFound && !c.sourceMissing) << e.message;
    if (destinationWasFile) {
      EXPECT_EQ(readFile(destination), before);
    }
    // In the row with a folder at the destination the copy is complete and the rename fails, so
    // the full content remains under the temporary name.
    if (c.temporaryLeft) {
      EXPECT_EQ(readFile(temporary), *c.temporaryLeft);
    } else if (!fs::is_directory(temporary)) {
      // Skipped when a folder stands there, because that is the obstacle the row itself set up and
      // it must not be removed.
      EXPECT_FALSE(exists(temporary));
    }
  }
}

TEST(CopyFile, MissingSourceReportsNotFoundAndMakesNoDirectory) {
  scratchDir dir;
  // Neither x nor x/y exists. The missing source has to be noticed before the parents are made, or
  // a failed copy would leave empty folders behind.
  const error e = copyFile(dir.at("absent.bin"), dir.at("x/y/dest.bin"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.notFound);
  EXPECT_FALSE(exists(dir.at("x")));
}

// The rename is the only step that touches the destination: when it fails, whatever
// stands there stays, even an empty folder that a removal would have taken away.
TEST(CopyFile, FailedRenameLeavesAFolderAtTheDestinationUntouched) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
    scratchDir dir;
    writeFile(dir.at("src.bin"), "new");
    fs::create_directories(dir.at("dest"));
    if (!empty) writeFile(dir.at("dest/inside.txt"), "keep me");

    ASSERT_TRUE(copyFile(dir.at("src.bin"), dir.at("dest")));
    EXPECT_TRUE(fs::is_directory(dir.at("dest")));
    EXPECT_EQ(fs::is_empty(dir.at("dest")), empty);
    // The finished copy stays behind after the failed rename; the second attempt below must cope
    // with finding it there.
    EXPECT_EQ(readFile(dir.at("dest.tmp")), "new");

    // Once the folder is gone, the next attempt succeeds.
    fs::remove_all(dir.at("dest"));
    ASSERT_FALSE(copyFile(dir.at("src.bin"), dir.at("dest")));
    EXPECT_EQ(readFile(dir.at("dest")), "new");
    EXPECT_FALSE(exists(dir.at("dest.tmp")));
  }
}

#ifdef _WIN32
TEST(CopyFile, CopiesOnlyTheBytesNotTheReadOnlyAttribute) {
  scratchDir dir;
  writeFile(dir.at("src.bin"), "payload");
  // On Windows, taking away the write bits sets the read-only attribute, which a copy made by the
  // system would carry over.
  fs::permissions(dir.at("src.bin"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_FALSE(copyFile(dir.at("src.bin"), dir.at("dest.bin")));
  EXPECT_EQ(readFile(dir.at("dest.bin")), "payload");
  EXPECT_NE(fs::status(dir.at("dest.bin")).permissions() & fs::perms::owner_write, fs::perms::none);
}
#else
// A backup, and a file put back from it, has exactly the mode of what it copies,
// whatever the umask; an installed new file is made runnable, less the umask.
TEST(CopyFile, KeepsTheSourcesModeWhereAPlacementMakesItRunnable) {
  // An ordinary file, one that is runnable for owner and group, and one that nobody may write.
  for (const unsigned mode : {0644u, 0750u, 0444u}) {
    scratchDir dir;
    writeFile(dir.at("src.bin"), "#!/bin/sh\n");
    fs::permissions(dir.at("src.bin"), static_cast<fs::perms>(mode));
    // This umask strips all group and other bits from newly created files: 0644 would become 0600.
    // An exact 0644 on the copy shows that the mode is set apart from creation. The umask holds
    // for the whole process, so it is put back before the ASSERT lines, which could leave the test
    // early.
    const mode_t previous = ::umask(077);
    const error copied = copyFile(dir.at("src.bin"), dir.at("copy.bin"));
    const placeOutcome placed = placeFile(dir.at("src.bin"), dir.at("placed.bin"), placeRequest{});
    ::umask(previous);
    ASSERT_FALSE(copied) << copied.message;
    ASSERT_FALSE(placed.err) << placed.err.message;
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir.at("copy.bin")).permissions()), mode);
    // 0700 for each source mode, even 0444: the placement does not take over the source's mode,
    // and the umask removes the group and other bits.
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir.at("placed.bin")).permissions()), 0700u);
  }
}

TEST(CopyFile, NeverWritesThroughALinkPlantedAtTheTemporaryName) {
  scratchDir dir;
  writeFile(dir.at("src.bin"), "new");
  writeFile(dir.at("outside.txt"), "must stay");
  // Opening the temporary name for writing without first removing the link would overwrite
  // outside.txt.
  fs::create_symlink(dir.at("outside.txt"), dir.at("dest.bin.tmp"));
  fs::create_symlink(dir.at("nowhere.txt"), dir.at("other.bin.tmp"));  // dangling: it would create its target
  ASSERT_FALSE(copyFile(dir.at("src.bin"), dir.at("dest.bin")));
  ASSERT_FALSE(copyFile(dir.at("src.bin"), dir.at("other.bin")));
  EXPECT_EQ(readFile(dir.at("dest.bin")), "new");
  EXPECT_EQ(readFile(dir.at("outside.txt")), "must stay");
  EXPECT_FALSE(exists(dir.at("nowhere.txt")));
  EXPECT_FALSE(exists(dir.at("dest.bin.tmp")));
}

TEST(CopyFile, ReplacesASymlinkAtTheDestinationInsteadOfWritingThroughIt) {
  scratchDir dir;
  writeFile(dir.at("src.bin"), "new");
  writeFile(dir.at("outside.txt"), "must stay");
  fs::create_symlink(dir.at("outside.txt"), dir.at("dest.bin"));
  ASSERT_FALSE(copyFile(dir.at("src.bin"), dir.at("dest.bin")));
  // is_symlink does not follow the link. Reading dest.bin alone would not be enough, since a write
  // through the link would also read back as "new".
  EXPECT_FALSE(fs::is_symlink(dir.at("dest.bin")));
  EXPECT_EQ(readFile(dir.at("dest.bin")), "new");
  EXPECT_EQ(readFile(dir.at("outside.txt")), "must stay");
}
#endif

// The temporary file's contract with the two steps a placement adds: a refusal removes the
// complete copy, a rename of its own gets the temporary name, and a failed one leaves the
// copy behind; the destination changes only by a rename that succeeds.
TEST(ReplaceThroughTemporary, APlacementsCheckAndRenameWorkOnTheCompleteCopy) {
  struct stepCase {
    const char* name;
    bool refuse;
    bool ownRename;
    bool renameFails;
    const char* destinationAfter;
    std::optional<std::string> temporaryLeft;
  };
  const stepCase cases[] = {
      {"plain", false, false, false, "new bytes", std::nullopt},
      {"refused", true, false, false, "old destination bytes", std::nullopt},
      {"own rename", false, true, false, "new bytes", std::nullopt},
      {"own rename fails", false, true, true, "old destination bytes", std::string("new bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    const std::string destination = dir.at("dest.bin");
    writeFile(destination, kOld);
    std::string admitted, renamedFrom;
    // Reads the temporary file by its path while the replace step is under way, which records what
    // a placement's check would find there.
    const admitFunction admit = [&]() -> error {
      admitted = readFile(destination + ".tmp");  // complete and closed by now
      return c.refuse ? fail("refused") : ok();
    };
    // Left empty unless the row brings its own; the plain row shows that the replacement then
    // still takes place.
    renameFunction rename;
    if (c.ownRename) {
      rename = [&](const std::string& temporary, const std::string& target) {
        renamedFrom = temporary;
        // The failing variant touches nothing, so what remains on disk is the work of
        // replaceThroughTemporary alone. The other variant delegates to the normal rename.
        return c.renameFails ? fail("rename refused") : renameIntoPlace(temporary, target);
      };
    }
    const error e = replaceThroughTemporary(
        destination, 0644, [](platform::fileHandle file) { return platform::writeAll(file, "new bytes"); }, admit,
        rename);
    EXPECT_EQ(static_cast<bool>(e), c.refuse || c.renameFails) << e.message;
    if (c.refuse) {
      EXPECT_EQ(e.message, "refused");
    }
    if (c.renameFails) {
      EXPECT_EQ(e.message, "rename refused");
    }
    // Holds for the refused row too: the check runs after the writing, so a refusal is based on
    // the complete bytes.
    EXPECT_EQ(admitted, "new bytes");
    // Stays empty without a rename of its own; otherwise it ties the name that the rename receives
    // to temporaryPathOf.
    EXPECT_EQ(renamedFrom, c.ownRename ? temporaryPathOf(destination) : std::string());
    EXPECT_EQ(readFile(destination), c.destinationAfter);
    // The refused row leaves no temporary file, while the failed rename does: a rejected copy is
    // removed, a good one that could not be moved is kept.
    EXPECT_EQ(exists(destination + ".tmp"), c.temporaryLeft.has_value());
    if (c.temporaryLeft) {
      EXPECT_EQ(readFile(destination + ".tmp"), *c.temporaryLeft);
    }
  }
}

}  // namespace
}  // namespace updater
