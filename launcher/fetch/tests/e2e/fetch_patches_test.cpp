// Downloading only what changed, against a real web server (nginx), whose access log
// shows what was fetched: files that the install holds are copied from it, changed
// files come as the patch from the installed file, and a file that no patch starts from
// comes whole. Every stage passes the updater's own check.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "e2e/fetch_fixture.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"
#include "trust/patch_list.h"

namespace launcher_fetch::testing {
namespace {

namespace platform = updater::platform;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// The requests for files and patches of a release, as "<path> <status> <bytes>".
std::vector<std::string> fileRequests(const std::vector<loggedRequest>& requests, int sequence) {
  std::vector<std::string> found;
  const std::string folder = "/stable/" + std::to_string(sequence) + "/";
  for (const loggedRequest& request : requests) {
    if (request.Path.rfind(folder + "files/", 0) == 0 || request.Path.rfind(folder + "patches/", 0) == 0) {
      found.push_back(request.Path + " " + std::to_string(request.Status) + " " + std::to_string(request.BodyBytes));
    }
  }
  return found;
}

bool requested(const std::vector<loggedRequest>& requests, const std::string& path) {
  return std::any_of(requests.begin(), requests.end(), [&](const loggedRequest& r) { return r.Path == path; });
}

// The routes of a download, as "<file> <route> <from>".
std::vector<std::string> routesOf(const std::vector<fileOutcome>& files) {
  std::vector<std::string> routes;
  for (const fileOutcome& file : files) {
    const char* route = file.Route == fileRoute::alreadyStaged   ? "staged"
                        : file.Route == fileRoute::installedCopy ? "copied"
                        : file.Route == fileRoute::patch         ? "patched"
                                                                 : "whole";
    std::string line = file.File;
    line.append(" ").append(route);
    if (file.Route == fileRoute::patch) line.append(" ").append(std::to_string(file.PatchFrom));
    routes.push_back(line);
  }
  return routes;
}

updater::patchList patchListOf(const std::string& releaseDir) {
  return updater::readPatchList(readFile(releaseDir + "/patches.json")).value;
}

// The list's entry for the patch of `file` from `from`; one with no size when there is none.
updater::patchEntry patchFor(const std::string& releaseDir, int from, const std::string& file) {
  for (const updater::patchEntry& e : patchListOf(releaseDir).Patches) {
    if (e.FromSequence == from && e.File == file) return e;
  }
  return {};
}

class FetchPatches : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};

  offeredUpdate offered(const webServer& server, const std::string& install) {
    auto check = checkForUpdate(install, server.baseURL(), "stable", 0, quickOptions());
    EXPECT_TRUE(check) << check.err.message;
    EXPECT_EQ(check.value.Answer, checkAnswer::updateAvailable);
    return check.value.Update;
  }

  // The stage holds exactly the release and passes the updater's check.
  void expectStaged(const std::string& stage, const publishedRelease& release) {
    EXPECT_EQ(filesBelow(stage), completeStage());
    for (const auto& [name, content] : release.Files)
      EXPECT_TRUE(readFile(stage + "/files/" + name) == content) << name;
    const verifyRun verified = verifyOnly(stage);
    EXPECT_EQ(verified.status, exit_status::kSuccess) << verified.output;
  }
};

TEST_F(FetchPatches, AReleaseWithOneChangedFileFetchesOnePatchAndNothingElse) {
  webServer server("one_patch");
  ASSERT_TRUE(server.running()) << server.failure();
  const fileSet first = programLikeFiles(1);
  fileSet second = first;
  second["qel_vyn_core.exe"] = editedBytes(first.at("qel_vyn_core.exe"), 2);
  keys.publish(server.siteDir(), "stable", 1, first);
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 2, second);
  const updater::patchEntry patch = patchFor(server.siteDir() + "/stable/2", 1, "qel_vyn_core.exe");
  ASSERT_GT(patch.PatchSize, 0);

  const std::string install = writeInstall(work.at("install"), first);
  const offeredUpdate update = offered(server, install);
  (void)server.requestsLogged();  // the check's requests are not the download's
  const std::string stage = work.at("stage");
  std::vector<fileOutcome> told;
  std::vector<std::int64_t> done;
  auto staged = downloadRelease(
      install, update, stage,
      [&](std::int64_t bytes, std::int64_t total) {
        EXPECT_EQ(total, release.TotalBytes);
        done.push_back(bytes);
      },
      nullptr, quickOptions(), [&](const fileOutcome& file) { told.push_back(file); });
  ASSERT_TRUE(staged) << staged.err.message;
  const std::vector<loggedRequest> requests = server.requestsLogged();

  // One patch, no file: the other three are the installed ones.
  EXPECT_EQ(fileRequests(requests, 2), std::vector<std::string>{"/stable/2/patches/1/qel_vyn_core.exe.zst 200 " +
                                                                std::to_string(patch.PatchSize)});
  EXPECT_EQ(routesOf(staged.value.Files),
            (std::vector<std::string>{"qel_vyn_launcher.exe copied", "qel_vyn_core.exe patched 1",
                                      "vyninjector.exe copied", "qel_vyn_updater.exe copied"}));
  EXPECT_EQ(routesOf(told), routesOf(staged.value.Files));
  EXPECT_EQ(staged.value.BytesReceived, patch.PatchSize);
  EXPECT_EQ(staged.value.Files[1].BytesReceived, patch.PatchSize);
  EXPECT_EQ(staged.value.Files[0].BytesReceived, 0);
  EXPECT_TRUE(staged.value.PatchListProblem.empty()) << staged.value.PatchListProblem;
  for (const fileOutcome& file : staged.value.Files) EXPECT_TRUE(file.FallbackReason.empty()) << file.FallbackReason;
  // The patch is far smaller than the file it makes.
  EXPECT_LT(patch.PatchSize * 20, patch.ResultSize);
  // Progress only grows, and ends at the release's whole size.
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), release.TotalBytes);
  expectStaged(stage, release);
  // The install is only read.
  for (const auto& [name, content] : first) EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
}

// An install that skipped a release takes the patches made from its own release; the
// updater, the same in every release, costs nothing.
TEST_F(FetchPatches, AnInstallTwoSequencesBackTakesThePatchesFromItsOwnSequenceAndNoUpdaterBytes) {
  webServer server("own_sequence");
  ASSERT_TRUE(server.running()) << server.failure();
  std::vector<fileSet> releases = {programLikeFiles(10)};
  for (std::uint32_t edit = 1; edit <= 2; ++edit) {
    fileSet next = releases.back();
    next["qel_vyn_launcher.exe"] = editedBytes(next.at("qel_vyn_launcher.exe"), 20 + edit);
    next["qel_vyn_core.exe"] = editedBytes(next.at("qel_vyn_core.exe"), 30 + edit);
    releases.push_back(next);
  }
  for (int sequence = 1; sequence <= 2; ++sequence) {
    keys.publish(server.siteDir(), "stable", sequence, releases[static_cast<std::size_t>(sequence - 1)]);
  }
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 3, releases[2]);

  for (const int installed : {1, 2}) {
    SCOPED_TRACE("an install of release " + std::to_string(installed));
    const std::string install =
        writeInstall(work.at("install" + std::to_string(installed)), releases[static_cast<std::size_t>(installed - 1)]);
    const offeredUpdate update = offered(server, install);
    (void)server.requestsLogged();
    const std::string stage = work.at("stage" + std::to_string(installed));
    auto staged = downloadRelease(install, update, stage, {}, nullptr, quickOptions());
    ASSERT_TRUE(staged) << staged.err.message;
    const std::vector<loggedRequest> requests = server.requestsLogged();
    const std::string from = std::to_string(installed);
    EXPECT_EQ(routesOf(staged.value.Files),
              (std::vector<std::string>{"qel_vyn_launcher.exe patched " + from, "qel_vyn_core.exe patched " + from,
                                        "vyninjector.exe copied", "qel_vyn_updater.exe copied"}));
    const std::vector<std::string> fetched = fileRequests(requests, 3);
    ASSERT_EQ(fetched.size(), 2u) << ::testing::PrintToString(fetched);
    EXPECT_EQ(fetched[0].rfind("/stable/3/patches/" + from + "/qel_vyn_launcher.exe.zst 200 ", 0), 0u) << fetched[0];
    EXPECT_EQ(fetched[1].rfind("/stable/3/patches/" + from + "/qel_vyn_core.exe.zst 200 ", 0), 0u) << fetched[1];
    for (const loggedRequest& request : requests) {
      EXPECT_EQ(request.Path.find("qel_vyn_updater"), std::string::npos) << request.Path;
    }
    expectStaged(stage, release);
  }
}

// No patch starts from the installed file, or none may be taken: the file comes whole,
// and the others still come from the install.
TEST_F(FetchPatches, AFileThatNoPatchMayBeTakenForComesWhole) {
  webServer server("whole_files");
  ASSERT_TRUE(server.running()) << server.failure();
  const fileSet first = programLikeFiles(40);
  fileSet second = first;
  second["qel_vyn_core.exe"] = editedBytes(first.at("qel_vyn_core.exe"), 41);
  keys.publish(server.siteDir(), "stable", 1, first);
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 2, second);
  const std::int64_t coreSize = static_cast<std::int64_t>(second.at("qel_vyn_core.exe").size());
  const updater::patchEntry patch = patchFor(server.siteDir() + "/stable/2", 1, "qel_vyn_core.exe");
  ASSERT_GT(patch.PatchSize, 0);

  fileSet changedHere = first;
  changedHere["qel_vyn_core.exe"][100] ^= 0x01;
  struct wholeCase {
    const char* what;
    fileSet installed;
    std::int64_t memoryLimit;
    bool listFetched;
  };
  const std::vector<wholeCase> cases = {
      {"the installed file was changed here: it is not the patch's source", changedHere,
       transportOptions{}.PatchMemoryLimit, true},
      {"decoding the patch needs more memory than the limit", first,
       patch.SourceSize + patch.PatchSize + patch.ResultSize - 1, true},
      {"patches are turned off", first, 0, false},
  };
  int index = 0;
  for (const wholeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string install = writeInstall(work.at("install" + std::to_string(index)), c.installed);
    const offeredUpdate update = offered(server, install);
    (void)server.requestsLogged();
    transportOptions options = quickOptions();
    options.PatchMemoryLimit = c.memoryLimit;
    const std::string stage = work.at("stage" + std::to_string(index++));
    auto staged = downloadRelease(install, update, stage, {}, nullptr, options);
    ASSERT_TRUE(staged) << staged.err.message;
    const std::vector<loggedRequest> requests = server.requestsLogged();
    EXPECT_EQ(fileRequests(requests, 2),
              std::vector<std::string>{"/stable/2/files/qel_vyn_core.exe 200 " + std::to_string(coreSize)});
    EXPECT_EQ(requested(requests, "/stable/2/patches.json"), c.listFetched);
    EXPECT_EQ(routesOf(staged.value.Files),
              (std::vector<std::string>{"qel_vyn_launcher.exe copied", "qel_vyn_core.exe whole",
                                        "vyninjector.exe copied", "qel_vyn_updater.exe copied"}));
    EXPECT_TRUE(staged.value.Files[1].FallbackReason.empty()) << staged.value.Files[1].FallbackReason;
    EXPECT_EQ(staged.value.BytesReceived, coreSize);
    expectStaged(stage, release);
  }
}

}  // namespace
}  // namespace launcher_fetch::testing
