// replaceMovingAside against real holders of the destination: a running program (a copy
// of the helper, started from the very file that is replaced), readers that share
// deletion or not, and a reader of the temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/files.h"
#include "launcher_platform/mutation_points.h"
#include "support/child_process.h"
#include "support/helper_process.h"
#include "support/scratch_dir.h"

namespace updater {
namespace {

using testing::appears;
using testing::exists;
using testing::helperProcess;
using testing::readFile;
using testing::scratchDir;
using testing::writeFile;

// Windows keeps the name of a file that a running program or another open holds: the file
// cannot be replaced there, only renamed, and only when the holder shares deletion. POSIX
// renames the new file over it and leaves the holder the old one, so nothing ever moves
// aside there.
#ifdef _WIN32
constexpr bool kHeldNamesStay = true;
#else
constexpr bool kHeldNamesStay = false;
#endif

std::filesystem::path utf8Path(const std::string& path) { return std::u8string(path.begin(), path.end()); }

// A copy of the helper program in `dir`, under a name of its own, to run from.
std::string programCopy(const scratchDir& dir) {
  const std::filesystem::path helper = utf8Path(testing::programPath("platform_test_helper"));
  const std::string copy = dir.at("installed" + helper.extension().string());
  std::filesystem::copy_file(helper, utf8Path(copy), std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(utf8Path(copy), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  return copy;
}

enum class holder { runningProgram, readerSharingDeletion, readerNotSharingDeletion };
enum class onWindows { movedAside, refusedAsBusy };

struct replaceCase {
  std::string name;
  holder destinationHolder;
  bool temporaryHeldByAReader;  // a scanner that holds the new file, sharing reading and writing
  bool asideGiven;
  onWindows expected;
};

// What each announced rename of a replacement found, just before it acted.
struct announcedRename {
  std::string subject;
  bool destination = false;        // a file had the destination's name
  bool aside = false;              // a file had the aside name
  bool temporaryOpenable = false;  // another reader could open the temporary file
};

// The observer is a plain function: what it watches and where it writes lie here.
struct watchedFiles {
  std::string destination;
  std::string temporary;
  std::string aside;
  std::vector<announcedRename> seen;
};
watchedFiles* watched = nullptr;

void recordRenames(std::string_view operation, std::string_view subject) {
  if (operation != "rename" || watched == nullptr) return;
  // Through the standard library, never through the layer that is announcing.
  const std::ifstream reader(utf8Path(watched->temporary), std::ios::binary);
  watched->seen.push_back(
      {std::string(subject), exists(watched->destination), exists(watched->aside), reader.is_open()});
}

TEST(PlatformReplace, AHeldDestinationIsMovedAsideOrLeftAsItWas) {
  const std::vector<replaceCase> cases = {
      {"running program", holder::runningProgram, false, true, onWindows::movedAside},
      {"running program, no aside name", holder::runningProgram, false, false, onWindows::refusedAsBusy},
      {"reader sharing deletion", holder::readerSharingDeletion, false, true, onWindows::movedAside},
      {"reader not sharing deletion", holder::readerNotSharingDeletion, false, true, onWindows::refusedAsBusy},
      {"running program, new file held", holder::runningProgram, true, true, onWindows::refusedAsBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    std::string destination;
    std::optional<helperProcess> destinationHolder;
    if (c.destinationHolder == holder::runningProgram) {
      destination = programCopy(dir);
      destinationHolder.emplace(std::vector<std::string>{"sleep", dir.at("holder.ready")}, dir.at(), destination);
    } else {
      destination = dir.at("installed.bin");
      writeFile(destination, "old bytes");
      const std::string sharing = c.destinationHolder == holder::readerSharingDeletion ? "all" : "read-write";
      destinationHolder.emplace(std::vector<std::string>{"hold-open", destination, sharing, dir.at("holder.ready")},
                                dir.at());
    }
    ASSERT_TRUE(appears(dir.at("holder.ready")));
    const std::string old = readFile(destination);
    const std::string temporary = destination + ".tmp";
    const std::string aside = destination + ".running-1";
    writeFile(temporary, "new bytes");
    std::optional<helperProcess> scanner;
    if (c.temporaryHeldByAReader) {
      scanner.emplace(std::vector<std::string>{"hold-open", temporary, "read-write", dir.at("scanner.ready")},
                      dir.at());
      ASSERT_TRUE(appears(dir.at("scanner.ready")));
    }

    watchedFiles files{destination, temporary, aside, {}};
    watched = &files;
    platform::setMutationObserver(recordRenames);
    const platform::replaceOutcome outcome =
        platform::replaceMovingAside(temporary, destination, c.asideGiven ? aside : "");
    platform::setMutationObserver(nullptr);
    watched = nullptr;
    std::vector<std::string> renames;
    for (const auto& rename : files.seen) renames.push_back(rename.subject);
    const std::string plain = temporary + " -> " + destination;

    if (!kHeldNamesStay) {
      // Renamed over the held file at once.
      ASSERT_FALSE(outcome.err) << outcome.err.message;
      EXPECT_FALSE(outcome.movedAside);
      EXPECT_EQ(renames, std::vector<std::string>{plain});
      EXPECT_EQ(readFile(destination), "new bytes");
      EXPECT_FALSE(exists(temporary));
      EXPECT_FALSE(exists(aside));
    } else if (c.expected == onWindows::movedAside) {
      ASSERT_FALSE(outcome.err) << outcome.err.message;
      EXPECT_TRUE(outcome.movedAside);
      EXPECT_EQ(readFile(destination), "new bytes");
      EXPECT_FALSE(exists(temporary));
      EXPECT_EQ(readFile(aside), old);
      // The plain replacement first; then the held file moves aside and the new one, held
      // so that no other process can open it meanwhile, takes the name. A process ended at
      // the last announcement leaves the old file aside and the new one complete.
      ASSERT_EQ(renames, (std::vector<std::string>{plain, destination + " -> " + aside, plain}));
      EXPECT_TRUE(files.seen[1].destination && !files.seen[1].aside && !files.seen[1].temporaryOpenable);
      EXPECT_TRUE(!files.seen[2].destination && files.seen[2].aside && !files.seen[2].temporaryOpenable);
    } else {
      // Nothing changed, the name was never empty, and the error says which file and why.
      ASSERT_TRUE(outcome.err);
      EXPECT_TRUE(outcome.err.busy) << outcome.err.message;
      EXPECT_NE(outcome.err.message.find(c.temporaryHeldByAReader ? temporary : destination), std::string::npos)
          << outcome.err.message;
      EXPECT_FALSE(outcome.movedAside);
      EXPECT_EQ(readFile(destination), old);
      EXPECT_EQ(readFile(temporary), "new bytes");
      EXPECT_FALSE(exists(aside));
      for (const auto& rename : files.seen) EXPECT_TRUE(rename.destination) << "before " << rename.subject;
    }
    // The holder never noticed.
    EXPECT_TRUE(destinationHolder->running());
  }
}

}  // namespace
}  // namespace updater
