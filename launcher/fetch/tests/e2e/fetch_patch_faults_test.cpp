// What goes wrong with patches, from the tests' own server: a patch of other bytes, a
// missing one, one that decodes to the wrong bytes although its list is signed, a list
// signed by another key, a patch cut in the middle and a cancel while one comes. Every
// failure costs the whole file once, says why, and still gives a stage that the
// updater accepts; a cut or cancelled patch is resumed like a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "e2e/fetch_fixture.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/fault_server.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"
#include "update_signer/key_file.h"
#include "update_signer/patch_codec.h"
#include "update_signer/release_patches.h"
#include "update_signer/signature_writer.h"

namespace launcher_fetch::testing {
namespace {

namespace platform = updater::platform;
using updater::testing::exists;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// Publishes two signed releases that differ in one file, named here, disturbs the patch for it,
// and checks that the download still ends in release 2. publishPair writes both releases into a
// site folder, writeInstall lays down release 1, and a faultServer answers from the folder, with a
// lambda that can alter chosen responses. downloadRelease is then judged by the outcome it returns
// for each file, by the requests the server saw and by the stage. relistCorePatch instead changes
// the release on disk, so it has to run before the server is asked for the list.
constexpr const char* kCore = "qel_vyn_core.exe";

std::string digestOf(std::string_view bytes) { return updater::crypto::lowerHexDigits(updater::crypto::sha256(bytes)); }

// Release 1 and release 2 of a channel, in which only the core changed, and an install
// of release 1.
struct patchedChannel {
  std::string Channel;
  std::string ReleaseDir;  // <site>/<channel>/2
  // Old is what the install is written from, and New.Files is what the stage must hold in the end.
  fileSet Old;
  publishedRelease New;
  // Begins with a slash so that it can be compared with a request's path as it stands, and
  // appended to the site folder to read the same file from disk.
  std::string PatchPath;  // "/<channel>/2/patches/1/qel_vyn_core.exe.zst", as requested
  std::string FilePath;   // "/<channel>/2/files/qel_vyn_core.exe"
};

// The patch list of `releaseDir` with the core's patch replaced by `patch`, listed with
// its real size and SHA-256 and signed with the build's key (or with another key): a
// list that the kit believes, naming a patch that it must still not take.
void relistCorePatch(const std::string& releaseDir, const std::string& patch, bool anotherKey = false) {
  // Kept as raw bytes because the list is written with the SHA-256 of the manifest's exact text,
  // taken further down; parsed values would not give that digest.
  const std::string manifestBytes = readFile(releaseDir + "/manifest.json");
  const updater::manifest m = updater::parseManifest(manifestBytes).value;
  // Starts from the list that was published, so whatever is not about the core's patch keeps its
  // real value.
  updater::patchList list = updater::readPatchList(readFile(releaseDir + "/patches.json")).value;
  for (updater::patchEntry& e : list.Patches) {
    if (e.File != kCore) continue;
    e.PatchSHA256 = digestOf(patch);
    e.PatchSize = static_cast<std::int64_t>(patch.size());
    // patchPath gives the place the entry already names, so the published patch is overwritten and
    // requests for the same path get the new bytes.
    writeFile(releaseDir + "/" + updater::patchPath(e.FromSequence, e.File), patch);
  }
  auto text = updater::signer::patchListText(list, m, digestOf(manifestBytes));
  // An ASSERT leaves only this helper, not the test that called it. That test would go on with a
  // release whose patch is already replaced but whose list is still the old one.
  ASSERT_TRUE(text) << text.err.message;
  auto key = anotherKey ? updater::signer::generateSigningKey()
                        : updater::signer::keyFromSeed(updater::testing::developmentSeed());
  ASSERT_TRUE(key) << key.err.message;
  // Signs the very text that is written below. Changing the text after this point would break the
  // signature, and the cases would then fail for the wrong reason.
  auto signature = updater::signer::signatureDocument(key.value, text.value);
  ASSERT_TRUE(signature) << signature.err.message;
  writeFile(releaseDir + "/patches.json", text.value);
  writeFile(releaseDir + "/patches.sig", signature.value);
}

class FetchPatchFaults : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};
  std::string site = work.at("site");

  patchedChannel publishPair(const std::string& channel) {
    patchedChannel made;
    made.Channel = channel;
    made.Old = programLikeFiles(7);
    fileSet next = made.Old;
    // Only this entry changes. The other three files stay identical to release 1, which is why the
    // tests can expect them to come from the install.
    next[kCore] = editedBytes(made.Old.at(kCore), 8);
    // Release 1 has to be published first, since publishing release 2 is what makes the patch from
    // sequence 1 that PatchPath names.
    keys.publish(site, channel, 1, made.Old);
    made.New = keys.publish(site, channel, 2, next);
    made.ReleaseDir = site + "/" + channel + "/2";
    made.PatchPath = "/" + channel + "/2/patches/1/" + kCore + ".zst";
    made.FilePath = "/" + channel + "/2/files/" + kCore;
    return made;
  }

  // Asks as an install at sequence 1, so sequence 2 is offered. The EXPECT does not stop a failed
  // check, and the caller then gets whatever Update holds.
  offeredUpdate offered(const faultServer& server, const std::string& install, const std::string& channel) {
    auto check = checkForUpdate(install, server.baseURL(), channel, 1, quickOptions());
    EXPECT_TRUE(check) << check.err.message;
    return check.value.Update;
  }
};

TEST_F(FetchPatchFaults, APatchThatFailsCostsTheWholeFileOnceWithTheReasonAndTheStageIsStillAccepted) {
  // A row disturbs the patch in one of two places: on disk through bend, before the server starts,
  // or in the response through one of the flags, with the site left as published.
  struct faultCase {
    const char* what;
    std::function<void(const patchedChannel&)> bend;  // changes the published release
    bool servedOther;                                 // the server answers the patch with other bytes
    bool servedMissing;                               // the server answers the patch with 404
    std::string reason;                               // in the core's FallbackReason
  };
  const std::vector<faultCase> cases = {
      {"a patch of other bytes than its list names",
       {},
       true,
       false,
       "does not give the patch the patch list names (its SHA-256 is "},
      {"a missing patch", {}, false, true, "HTTP status 404"},
      {"a patch, listed under a valid signature, that decodes to other bytes",
       [](const patchedChannel& c) {
         std::string other = c.New.Files.at(kCore);
         // Flips one bit in the middle byte. The patch then decodes without an error and to the
         // right size, so only the SHA-256 of the decoded file can show the difference.
         other[other.size() / 2] ^= 0x01;
         relistCorePatch(c.ReleaseDir, updater::signer::makePatch(c.Old.at(kCore), other).value);
       },
       false, false, "the file decoded from the patch has the SHA-256 "},
      {"a patch, listed under a valid signature, that decodes to more bytes",
       [](const patchedChannel& c) {
         // Decodes to 4 bytes more than the manifest allows, so the refusal is expected to name
         // the size and not the digest.
         relistCorePatch(c.ReleaseDir,
                         updater::signer::makePatch(c.Old.at(kCore), c.New.Files.at(kCore) + "more").value);
       },
       false, false, "the patch decodes to more than "},
      {"a patch, listed under a valid signature, that is not zstd at all",
       [](const patchedChannel& c) { relistCorePatch(c.ReleaseDir, std::string(500, 'z')); }, false, false,
       "the patch does not decode: "},
  };
  int index = 0;
  for (const faultCase& c : cases) {
    SCOPED_TRACE(c.what);
    const patchedChannel channel = publishPair("case" + std::to_string(index));
    // Rows that disturb only the response leave bend empty, and calling an empty std::function
    // would throw.
    if (c.bend) c.bend(channel);
    faultServer server([&](const faultRequest& request, int) {
      if (request.Path == channel.PatchPath && c.servedOther) {
        // Other bytes, but as many as the real patch has. The size agrees with the list, which
        // leaves the SHA-256 to tell them apart.
        return fileResponse(noiseBytes(readFile(site + request.Path).size(), 5), request.Range);
      }
      if (request.Path == channel.PatchPath && c.servedMissing) return statusResponse(404);
      return folderResponse(site, request);
    });
    const std::string install = writeInstall(work.at("install" + std::to_string(index)), channel.Old);
    const std::string stage = work.at("stage" + std::to_string(index++));
    std::vector<fileOutcome> told;
    // The last argument gathers each outcome as it is told, which is compared below with the final
    // list in staged.value.Files.
    auto staged = downloadRelease(install, offered(server, install, channel.Channel), stage, {}, nullptr,
                                  quickOptions(), [&](const fileOutcome& file) { told.push_back(file); });
    const int patchRequests = server.requestsFor(channel.PatchPath);
    const int fileRequests = server.requestsFor(channel.FilePath);
    server.stop();
    ASSERT_TRUE(staged) << staged.err.message;

    // The patch once, then the whole file once; the others from the install.
    EXPECT_EQ(patchRequests, 1);
    EXPECT_EQ(fileRequests, 1);
    // Must stop the test, because the fixed indexes 0 to 3 are used below.
    ASSERT_EQ(staged.value.Files.size(), 4u);
    const fileOutcome& core = staged.value.Files[1];
    EXPECT_EQ(core.File, kCore);
    EXPECT_EQ(core.Route, fileRoute::wholeFile);
    // Still names the patch that was tried, although the file came whole in the end. Together with
    // Route, this tells a fallback from a file for which no patch was tried.
    EXPECT_EQ(core.PatchFrom, 1);
    EXPECT_EQ(core.FallbackReason.rfind("the patch from sequence 1 failed: ", 0), 0u) << core.FallbackReason;
    EXPECT_NE(core.FallbackReason.find(c.reason), std::string::npos) << core.FallbackReason;
    for (const std::size_t other : {0u, 2u, 3u}) EXPECT_EQ(staged.value.Files[other].Route, fileRoute::installedCopy);
    const std::int64_t coreSize = static_cast<std::int64_t>(channel.New.Files.at(kCore).size());
    // Only a lower bound, because bytes of the failed patch can count too. For a core of 100000
    // bytes and a patch of 500 that arrives and is then refused, 100500 is as valid as 100000.
    EXPECT_GE(core.BytesReceived, coreSize);
    // The three copied files add nothing to the total, since BytesReceived counts what came from
    // the server.
    EXPECT_EQ(staged.value.BytesReceived, core.BytesReceived);
    // Told as it happened: the patch chosen, then the whole file with the same reason.
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told[1].Route, fileRoute::patch);
    EXPECT_EQ(told[2].Route, fileRoute::wholeFile);
    EXPECT_EQ(told[2].FallbackReason, core.FallbackReason);
    // The stage holds the release, and nothing of the patch.
    EXPECT_EQ(filesBelow(stage), completeStage());
    EXPECT_TRUE(readFile(stage + "/files/" + kCore) == channel.New.Files.at(kCore));
    const verifyRun verified = verifyOnly(stage);
    EXPECT_EQ(verified.status, exit_status::kSuccess) << verified.output;
  }
}

TEST_F(FetchPatchFaults, APatchListSignedByAnotherKeyIsIgnoredWithItsReasonAndChangedFilesComeWhole) {
  const patchedChannel channel = publishPair("stable");
  const updater::patchList list = updater::readPatchList(readFile(channel.ReleaseDir + "/patches.json")).value;
  // Makes sure that there is a patch to ignore. With an empty list, the count of zero patch
  // requests below would prove nothing.
  ASSERT_EQ(list.Patches.size(), 1u);
  // Lists the published patch again with its own bytes, so the list's content is right and the key
  // that signed it is the one thing wrong.
  relistCorePatch(channel.ReleaseDir, readFile(channel.ReleaseDir + "/" + updater::patchPath(1, kCore)), true);
  faultServer server([&](const faultRequest& request, int) { return folderResponse(site, request); });
  const std::string install = writeInstall(work.at("install"), channel.Old);
  const std::string stage = work.at("stage");
  auto staged = downloadRelease(install, offered(server, install, "stable"), stage, {}, nullptr, quickOptions());
  const int patchRequests = server.requestsFor(channel.PatchPath);
  server.stop();
  ASSERT_TRUE(staged) << staged.err.message;
  // Only the start of the message is compared, because the key is generated for this run and its
  // id, which follows, differs each time.
  EXPECT_EQ(
      staged.value.PatchListProblem.rfind("the patch list was ignored: its signature is rejected: signature key id "
                                          "mismatch: signed by key ",
                                          0),
      0u)
      << staged.value.PatchListProblem;
  // A list that is not believed must not lead to a request: the patch is not even tried.
  EXPECT_EQ(patchRequests, 0);
  EXPECT_EQ(staged.value.Files[1].Route, fileRoute::wholeFile);
  // No patch was tried for this file, so there is nothing it fell back from; the reason stands
  // once, in PatchListProblem.
  EXPECT_TRUE(staged.value.Files[1].FallbackReason.empty());
  EXPECT_EQ(staged.value.Files[0].Route, fileRoute::installedCopy);
  // An exact count, unlike in the test before: no patch bytes were received, so the core's own
  // size is all there is.
  EXPECT_EQ(staged.value.BytesReceived, static_cast<std::int64_t>(channel.New.Files.at(kCore).size()));
  EXPECT_EQ(verifyOnly(stage).status, exit_status::kSuccess);
}

TEST_F(FetchPatchFaults, APatchCutInTheMiddleIsResumedFromWhereItBroke) {
  const patchedChannel channel = publishPair("stable");
  const std::string patch = readFile(site + channel.PatchPath);
  const std::size_t half = patch.size() / 2;
  faultServer server([&](const faultRequest& request, int earlier) {
    faultResponse response = folderResponse(site, request);
    // Cuts the first answer only, so the retry can finish. CutAfter counts from the start of the
    // response, headers included, so the position just past the blank line is added: headers of
    // 150 bytes and a half of 400 give a cut after 550.
    if (request.Path == channel.PatchPath && earlier == 0)
      response.CutAfter = response.Bytes.find("\r\n\r\n") + 4 + half;
    return response;
  });
  const std::string install = writeInstall(work.at("install"), channel.Old);
  const std::string stage = work.at("stage");
  auto staged = downloadRelease(install, offered(server, install, "stable"), stage, {}, nullptr, quickOptions());
  server.stop();
  ASSERT_TRUE(staged) << staged.err.message;
  std::vector<std::string> ranges;
  for (const faultRequest& request : server.requests()) {
    if (request.Path == channel.PatchPath) ranges.push_back(request.Range);
    // A broken connection is no reason to fall back: the whole core must not be requested at all.
    EXPECT_NE(request.Path, channel.FilePath);
  }
  // The first request has no range, and the second starts at the first byte not yet received. With
  // a half of 400 that is "bytes=400-", since offsets count from zero.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(half) + "-"}));
  EXPECT_EQ(staged.value.Files[1].Route, fileRoute::patch);
  // The two parts add up to one patch exactly, so no byte was fetched twice and none of the other
  // files was downloaded.
  EXPECT_EQ(staged.value.BytesReceived, static_cast<std::int64_t>(patch.size()));
  EXPECT_EQ(filesBelow(stage), completeStage());
  EXPECT_EQ(verifyOnly(stage).status, exit_status::kSuccess);
}

// A cancel is not a failure: it costs no whole file, and the next call goes on with the
// patch where it stopped.
TEST_F(FetchPatchFaults, ACancelWhileAPatchComesKeepsItAndTheNextCallResumesIt) {
  const patchedChannel channel = publishPair("stable");
  const std::string patch = readFile(site + channel.PatchPath);
  const std::size_t half = patch.size() / 2;
  const std::string install = writeInstall(work.at("install"), channel.Old);
  const std::string stage = work.at("stage");
  // The stage keeps an unfinished patch under its sequence and file name, with .partial added;
  // this is the file the second call must pick up.
  const std::string kept = stage + "/patches/1/" + kCore + ".zst.partial";
  {
    // The inner block ends this server before the second one starts. What the two calls share is
    // the install and the stage, which is where the resume has to get its state from.
    faultServer stalling([&](const faultRequest& request, int) {
      faultResponse response = folderResponse(site, request);
      if (request.Path == channel.PatchPath) {
        response.CutAfter = response.Bytes.find("\r\n\r\n") + 4 + half;
        response.Stall = true;
      }
      return response;
    });
    transportOptions patient = quickOptions();
    // The server goes silent after half the patch. The limit is set far beyond the test's run, so
    // that the cancel ends the transfer and a stall timeout cannot get there first.
    patient.StallTimeout = std::chrono::minutes(5);
    std::atomic<bool> cancel{false};
    // The launcher is copied before the core's patch comes.
    const auto copied = static_cast<std::int64_t>(channel.Old.at("qel_vyn_launcher.exe").size());
    auto stopped = downloadRelease(
        install, offered(stalling, install, "stable"), stage,
        [&](std::int64_t bytes, std::int64_t) {
          // Progress counts copied bytes as well as received ones. With a launcher of 1000 bytes,
          // a report of 1000 is just the copy and changes nothing; 1001 or more means that patch
          // bytes have arrived.
          if (bytes > copied) cancel = true;
        },
        &cancel, patient);
    const int fileRequests = stalling.requestsFor(channel.FilePath);
    stalling.stop();
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.err.message.find("download cancelled"), std::string::npos) << stopped.err.message;
    // Had the cancel been treated as a failed patch, the download would have turned to the whole
    // file and this count would not be zero.
    EXPECT_EQ(fileRequests, 0);
    // The kept part must be exactly the patch's first half, because the next call asks only for
    // what follows it.
    EXPECT_TRUE(readFile(kept) == patch.substr(0, half));
    EXPECT_FALSE(exists(stage + "/manifest.json"));
  }
  // A new server has a request record of its own, so the ranges gathered below belong to the
  // second call alone.
  faultServer healthy([&](const faultRequest& request, int) { return folderResponse(site, request); });
  auto staged = downloadRelease(install, offered(healthy, install, "stable"), stage, {}, nullptr, quickOptions());
  healthy.stop();
  ASSERT_TRUE(staged) << staged.err.message;
  std::vector<std::string> ranges;
  for (const faultRequest& request : healthy.requests()) {
    if (request.Path == channel.PatchPath) ranges.push_back(request.Range);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=" + std::to_string(half) + "-"}));
  EXPECT_EQ(staged.value.Files[1].Route, fileRoute::patch);
  // Only the rest is counted in this call: of a patch of 801 bytes, 400 were kept and 401 are
  // received now.
  EXPECT_EQ(staged.value.Files[1].BytesReceived, static_cast<std::int64_t>(patch.size() - half));
  // The launcher was copied into the stage before the cancel, and the second call finds it there
  // and does not copy it again.
  EXPECT_EQ(staged.value.Files[0].Route, fileRoute::alreadyStaged);
  EXPECT_EQ(filesBelow(stage), completeStage());
  EXPECT_EQ(verifyOnly(stage).status, exit_status::kSuccess);
}

}  // namespace
}  // namespace launcher_fetch::testing
