// The route of a file on its own: the installed copy, else the patch with the fewest
// bytes to fetch whose source is the installed file and which fits in memory and costs
// less than the rest of the whole file, else the whole file.
#include <gtest/gtest.h>

#include <map>

#include "file_route.h"

namespace launcher_fetch::detail {
namespace {

using updater::patchEntry;

const std::string kNew(64, 'b');  // the manifest's SHA-256 of the core
const std::string kOld(64, 'a');  // the installed core's, as release 3 and 4 installed it
const std::string kOther(64, 'c');
constexpr std::int64_t kSize = 1000;

updater::updateFile coreEntry() {
  updater::updateFile entry;
  entry.ID = "core";
  entry.Enabled = true;
  entry.Source = "files/qel_vyn_core.exe";
  entry.Target = "qel_vyn_core.exe";
  entry.SHA256 = "  " + std::string(64, 'B') + " ";  // as a manifest may write it
  entry.Size = kSize;
  return entry;
}

patchEntry patchOf(std::int32_t from, std::int64_t size, const std::string& file = "qel_vyn_core.exe",
                   const std::string& source = kOld) {
  patchEntry patch;
  patch.FromSequence = from;
  patch.File = file;
  patch.SourceSHA256 = source;
  patch.SourceSize = 900;
  patch.PatchSHA256 = std::string(64, 'd');
  patch.PatchSize = size;
  patch.ResultSHA256 = kNew;
  patch.ResultSize = kSize;
  return patch;
}

TEST(FileRoute, TheCheapestRouteIsTaken) {
  const installedFile oldCore{true, 900, kOld};
  struct routeCase {
    const char* what;
    installedFile installed;
    std::vector<patchEntry> patches;
    std::int64_t memoryLimit;
    std::int64_t wholePartial;
    std::map<std::int32_t, std::int64_t> patchPartials;  // by from_sequence
    fileRoute route;
    std::int32_t from;  // of the patch taken
  };
  const std::int64_t enough = 1 << 20;
  const std::vector<routeCase> cases = {
      {"nothing installed", {}, {patchOf(4, 100)}, enough, 0, {}, fileRoute::wholeFile, 0},
      {"the installed file is the release's",
       {true, kSize, kNew},
       {patchOf(4, 100)},
       enough,
       0,
       {},
       fileRoute::installedCopy,
       0},
      {"the installed file is the release's, patches off",
       {true, kSize, kNew},
       {},
       0,
       0,
       {},
       fileRoute::installedCopy,
       0},
      {"a patch from the installed file", oldCore, {patchOf(4, 100)}, enough, 0, {}, fileRoute::patch, 4},
      {"the smallest of two patches from the same file",
       oldCore,
       {patchOf(4, 120), patchOf(3, 90)},
       enough,
       0,
       {},
       fileRoute::patch,
       3},
      {"two of the same size: the later release's",
       oldCore,
       {patchOf(3, 100), patchOf(4, 100)},
       enough,
       0,
       {},
       fileRoute::patch,
       4},
      {"a patch of another file only",
       oldCore,
       {patchOf(4, 100, "vyninjector.exe")},
       enough,
       0,
       {},
       fileRoute::wholeFile,
       0},
      {"a patch from another source (the file was changed here)",
       oldCore,
       {patchOf(4, 100, "qel_vyn_core.exe", kOther)},
       enough,
       0,
       {},
       fileRoute::wholeFile,
       0},
      {"a patch from a source of the same digest but another size",
       {true, 901, kOld},
       {patchOf(4, 100)},
       enough,
       0,
       {},
       fileRoute::wholeFile,
       0},
      {"a patch no smaller than the file", oldCore, {patchOf(4, kSize)}, enough, 0, {}, fileRoute::wholeFile, 0},
      {"a patch that needs more memory than the limit",
       oldCore,
       {patchOf(4, 100)},
       900 + 100 + kSize - 1,
       0,
       {},
       fileRoute::wholeFile,
       0},
      {"a patch that needs just the limit", oldCore, {patchOf(4, 100)}, 900 + 100 + kSize, 0, {}, fileRoute::patch, 4},
      {"patches off", oldCore, {patchOf(4, 100)}, 0, 0, {}, fileRoute::wholeFile, 0},
      {"the whole file nearly there from an earlier call",
       oldCore,
       {patchOf(4, 100)},
       enough,
       kSize - 50,
       {},
       fileRoute::wholeFile,
       0},
      {"the whole file partly there, the patch still cheaper",
       oldCore,
       {patchOf(4, 100)},
       enough,
       kSize - 150,
       {},
       fileRoute::patch,
       4},
      {"a whole-file partial longer than the file counts for nothing",
       oldCore,
       {patchOf(4, 100)},
       enough,
       kSize + 5,
       {},
       fileRoute::patch,
       4},
      {"the larger patch mostly there from an earlier call",
       oldCore,
       {patchOf(4, 120), patchOf(3, 90)},
       enough,
       0,
       {{4, 100}},
       fileRoute::patch,
       4},
      {"a patch partial longer than the patch counts for nothing",
       oldCore,
       {patchOf(4, 120), patchOf(3, 90)},
       enough,
       0,
       {{4, 500}},
       fileRoute::patch,
       3},
  };
  for (const routeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const routeChoice choice =
        chooseRoute(coreEntry(), c.installed, c.patches, c.memoryLimit, c.wholePartial, [&](const patchEntry& patch) {
          const auto held = c.patchPartials.find(patch.FromSequence);
          return held == c.patchPartials.end() ? 0 : held->second;
        });
    EXPECT_EQ(choice.Route, c.route);
    ASSERT_EQ(choice.Patch != nullptr, c.route == fileRoute::patch);
    if (choice.Patch) {
      EXPECT_EQ(choice.Patch->FromSequence, c.from);
    }
  }
}

}  // namespace
}  // namespace launcher_fetch::detail
