// The faults a real web server does not make on request, from the tests' own server: a
// connection cut in the middle of a file, a server that stops sending, a cancel while it
// does, redirects. The release itself is published by the signer into a folder that this
// server serves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/fetch_fixture.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "support/fault_server.h"
#include "support/scratch_dir.h"

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;

constexpr const char* kFile = "/stable/2/files/vyninjector.exe";

class FetchFaults : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};
  std::string site = work.at("site");
  publishedRelease release = keys.publish(site, "stable", 2);
  std::string stage = work.at("stage");
  std::string install = work.at("install");

  // The server's answer for the file under test: the whole response as a static server
  // gives it, `cut` bytes of its body, then `after`.
  faultResponse partOfFile(const faultRequest& request, std::size_t bodyBytes, bool stall) {
    faultResponse response = folderResponse(site, request);
    response.CutAfter = response.Bytes.find("\r\n\r\n") + 4 + bodyBytes;
    response.Stall = stall;
    return response;
  }

  offeredUpdate offered(const faultServer& server) {
    auto check = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
    EXPECT_TRUE(check) << check.err.message;
    return check.value.Update;
  }
};

TEST_F(FetchFaults, AConnectionCutInTheMiddleOfAFileIsResumedFromWhereItBroke) {
  faultServer server([&](const faultRequest& request, int earlier) {
    if (request.Path == kFile && earlier == 0) return partOfFile(request, 10000, false);
    return folderResponse(site, request);
  });
  auto done = downloadRelease(install, offered(server), stage, {}, nullptr, quickOptions());
  server.stop();
  ASSERT_TRUE(done) << done.err.message;
  EXPECT_EQ(done.value.BytesReceived, release.TotalBytes);
  EXPECT_TRUE(readFile(stage + "/files/vyninjector.exe") == release.Files.at("vyninjector.exe"));

  std::vector<std::string> ranges;
  for (const auto& request : server.requests()) {
    if (request.Path == kFile) ranges.push_back(request.Range);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=10000-"}));
}

TEST_F(FetchFaults, AServerThatStopsSendingTimesOutKeepsThePartAndTheNextCallResumes) {
  {
    faultServer stalling([&](const faultRequest& request, int) {
      if (request.Path == kFile) return partOfFile(request, 5000, true);
      return folderResponse(site, request);
    });
    auto stalled = downloadRelease(install, offered(stalling), stage, {}, nullptr, quickOptions());
    stalling.stop();
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.err.message.find("nothing received for 500 ms (the server stalled)"), std::string::npos)
        << stalled.err.message;
    EXPECT_EQ(readFile(stage + "/files/vyninjector.exe.partial"), release.Files.at("vyninjector.exe").substr(0, 5000));
    EXPECT_FALSE(exists(stage + "/manifest.json"));
  }
  faultServer healthy([&](const faultRequest& request, int) { return folderResponse(site, request); });
  auto done = downloadRelease(install, offered(healthy), stage, {}, nullptr, quickOptions());
  healthy.stop();
  ASSERT_TRUE(done) << done.err.message;
  // The rest of the stalled file, and the file after it that the first call never reached.
  EXPECT_EQ(done.value.BytesReceived, static_cast<std::int64_t>(release.Files.at("vyninjector.exe").size() - 5000 +
                                                                release.Files.at("qel_vyn_updater.exe").size()));
  EXPECT_TRUE(readFile(stage + "/files/vyninjector.exe") == release.Files.at("vyninjector.exe"));
}

TEST_F(FetchFaults, AServerThatNeverAnswersTimesOut) {
  faultServer silent([&](const faultRequest&, int) {
    faultResponse nothing;
    nothing.CutAfter = 0;
    nothing.Stall = true;
    return nothing;
  });
  auto check = checkForUpdate(install, silent.baseURL(), "stable", 1, quickOptions());
  silent.stop();
  EXPECT_FALSE(check);
  EXPECT_EQ(check.value.Answer, checkAnswer::transportFailed);
  EXPECT_NE(check.err.message.find("(the server stalled)"), std::string::npos) << check.err.message;
}

TEST_F(FetchFaults, ACancelStopsAStalledDownloadAndKeepsThePartialFile) {
  faultServer stalling([&](const faultRequest& request, int) {
    if (request.Path == kFile) return partOfFile(request, 3000, true);
    return folderResponse(site, request);
  });
  // The stall time-out is far away: only the cancel can end this download.
  transportOptions patient = quickOptions();
  patient.StallTimeout = std::chrono::minutes(5);
  std::atomic<bool> cancel{false};
  const offeredUpdate update = offered(stalling);
  // The release's files come in the manifest's order: the launcher, the core, then this one.
  const std::int64_t before = static_cast<std::int64_t>(release.Files.at("qel_vyn_launcher.exe").size() +
                                                        release.Files.at("qel_vyn_core.exe").size());
  auto done = downloadRelease(
      install, update, stage,
      [&](std::int64_t bytes, std::int64_t) {
        // The files before the stalled one are in, and its first bytes too.
        if (bytes > before) cancel = true;
      },
      &cancel, patient);
  stalling.stop();
  ASSERT_FALSE(done);
  EXPECT_NE(done.err.message.find("download cancelled"), std::string::npos) << done.err.message;
  EXPECT_EQ(readFile(stage + "/files/vyninjector.exe.partial"), release.Files.at("vyninjector.exe").substr(0, 3000));
  EXPECT_FALSE(exists(stage + "/manifest.json"));
}

// A server that sends one byte a second never stalls, so only the document's deadline or
// the file's minimum rate can end it; the stall time-out is set above a second for that.
TEST_F(FetchFaults, AServerThatTricklesOneBytePerSecondIsGivenUpByTheDeadlineOrTheMinimumRate) {
  transportOptions options = quickOptions();
  options.StallTimeout = std::chrono::seconds(2);
  options.DocumentDeadline = std::chrono::seconds(3);
  const auto trickled = [&](const std::string& path, std::size_t bodyBytes) {
    return [&, path, bodyBytes](const faultRequest& request, int) {
      if (request.Path != path) return folderResponse(site, request);
      faultResponse response = partOfFile(request, bodyBytes, false);
      response.TrickleMilliseconds = 1000;
      return response;
    };
  };
  {
    SCOPED_TRACE("the pointer");
    faultServer server(trickled("/stable/latest.json", 0));
    auto check = checkForUpdate(install, server.baseURL(), "stable", 1, options);
    server.stop();
    EXPECT_EQ(check.value.Answer, checkAnswer::transportFailed) << check.err.message;
    EXPECT_EQ(check.err.message, "GET " + server.baseURL() +
                                     "/stable/latest.json: not complete within 3000 ms (the "
                                     "deadline for a document)");
  }
  const offeredUpdate update = [&] {
    faultServer healthy([&](const faultRequest& request, int) { return folderResponse(site, request); });
    return offered(healthy);
  }();
  {
    SCOPED_TRACE("the manifest");
    faultServer server(trickled("/stable/2/manifest.json", 10));
    offeredUpdate here = update;
    here.ManifestURL = server.baseURL() + "/stable/2/manifest.json";
    auto done = downloadRelease(install, here, stage, {}, nullptr, options);
    server.stop();
    ASSERT_FALSE(done);
    EXPECT_NE(
        done.err.message.find("/stable/2/manifest.json: not complete within 3000 ms (the deadline for a document)"),
        std::string::npos)
        << done.err.message;
  }
  {
    SCOPED_TRACE("a file");
    faultServer server(trickled(kFile, 5000));
    offeredUpdate here = update;
    here.ManifestURL = server.baseURL() + "/stable/2/manifest.json";
    auto done = downloadRelease(install, here, stage, {}, nullptr, options);
    server.stop();
    ASSERT_FALSE(done);
    EXPECT_NE(done.err.message.find("/stable/2/files/vyninjector.exe: "), std::string::npos) << done.err.message;
    EXPECT_NE(done.err.message.find(" bytes in 2000 ms, below the minimum of 4096 bytes per second for a file (the "
                                    "server is too slow)"),
              std::string::npos)
        << done.err.message;
    // What came is kept, for the next call to resume.
    const std::string kept = readFile(stage + "/files/vyninjector.exe.partial");
    EXPECT_GE(kept.size(), 5000u);
    EXPECT_TRUE(release.Files.at("vyninjector.exe").rfind(kept, 0) == 0);
    EXPECT_FALSE(exists(stage + "/manifest.json"));
  }
}

// Two starts of a launcher at once: the second is told, and the stage stays the first's.
TEST_F(FetchFaults, ASecondDownloadForTheSameInstallIsToldAnotherRunsAndTheFirstCompletes) {
  std::atomic<bool> resume{false};
  faultServer server([&](const faultRequest& request, int) {
    if (request.Path != kFile) return folderResponse(site, request);
    faultResponse held = partOfFile(request, 1000, true);
    held.ResumeWhen = &resume;
    return held;
  });
  const offeredUpdate update = offered(server);
  transportOptions patient = quickOptions();
  patient.StallTimeout = std::chrono::minutes(5);
  launcher_client::result<downloadedRelease> first;
  std::thread running([&] { first = downloadRelease(install, update, stage, {}, nullptr, patient); });
  // The first download is at the held file, its lock taken long before.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (server.requestsFor(kFile) == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server.requestsFor(kFile), 1);

  const std::string otherStage = work.at("other stage");
  for (const std::string& where : {stage, otherStage}) {
    SCOPED_TRACE(where);
    auto second = downloadRelease(install, update, where, {}, nullptr, patient);
    EXPECT_FALSE(second);
    EXPECT_TRUE(second.value.AnotherDownloadRunning);
    EXPECT_EQ(second.err.message, "another download is running for " + install + " (it holds " +
                                      downloadLockPath(install) + "); the stage is left to it");
  }
  EXPECT_FALSE(exists(otherStage));
  EXPECT_EQ(server.requestsFor(kFile), 1);

  resume = true;
  running.join();
  ASSERT_TRUE(first) << first.err.message;
  EXPECT_FALSE(first.value.AnotherDownloadRunning);
  EXPECT_TRUE(readFile(stage + "/files/vyninjector.exe") == release.Files.at("vyninjector.exe"));
  EXPECT_TRUE(exists(stage + "/manifest.json"));

  // Once it has ended, the next download runs.
  auto later = downloadRelease(install, update, otherStage, {}, nullptr, patient);
  server.stop();
  ASSERT_TRUE(later) << later.err.message;
  EXPECT_EQ(later.value.BytesReceived, release.TotalBytes);
}

TEST_F(FetchFaults, RedirectsAreFollowedOnlyWithinTheSchemeAndTheTransportRules) {
  struct redirectCase {
    const char* what;
    std::string location;  // "<port>" stands for the server's own port
    std::string refusal;   // empty: followed
  };
  const std::vector<redirectCase> cases = {
      {"to a path of the same server", "/mirror/stable/latest.json", ""},
      {"relative to the asked path", "../mirror/stable/latest.json", ""},
      {"to https", "https://127.0.0.1:<port>/mirror/stable/latest.json", "refused: it changes the scheme"},
      {"to plain http on another host", "http://mirror.example.invalid/stable/latest.json", "use https"},
  };
  for (const redirectCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> port{0};
    faultServer server([&](const faultRequest& request, int) {
      if (request.Path == "/stable/latest.json") {
        std::string location = c.location;
        const auto at = location.find("<port>");
        if (at != std::string::npos) location.replace(at, 6, std::to_string(port.load()));
        return statusResponse(302, "Location: " + location + "\r\n");
      }
      faultRequest mirrored = request;
      if (mirrored.Path.rfind("/mirror/", 0) == 0) mirrored.Path = mirrored.Path.substr(7);
      return folderResponse(site, mirrored);
    });
    port = std::stoi(server.baseURL().substr(server.baseURL().rfind(':') + 1));
    auto check = checkForUpdate(install, server.baseURL(), "stable", 1, quickOptions());
    server.stop();
    if (c.refusal.empty()) {
      EXPECT_TRUE(check) << check.err.message;
      EXPECT_EQ(check.value.Answer, checkAnswer::updateAvailable);
    } else {
      EXPECT_FALSE(check);
      EXPECT_EQ(check.value.Answer, checkAnswer::transportFailed);
      EXPECT_NE(check.err.message.find(c.refusal), std::string::npos) << check.err.message;
    }
  }
}

}  // namespace
}  // namespace launcher_fetch::testing
