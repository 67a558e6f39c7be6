// The fetch library against a real web server (nginx on a loopback port): releases
// published by the signer are found, downloaded, resumed and refused exactly as a
// launcher would meet them, and the stages it makes pass the updater's own check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <chrono>
#include <set>
#include <thread>

#include "e2e/fetch_fixture.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"
#include "update_signer/commands.h"
#include "update_signer/pointer_writer.h"

namespace launcher_fetch::testing {
namespace {

namespace fs = std::filesystem;
namespace platform = updater::platform;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::runChild;
using updater::testing::scratchDir;
using updater::testing::writeFile;

// Runs checkForUpdate and downloadRelease end to end against an nginx process that serves a site
// the test has just published and signed. A test starts a webServer, has keys publish into
// server.siteDir(), and asks the check for an offer. Where it goes on to download, it passes that
// offer to downloadRelease and compares the stage with the published files. Refusals are judged by
// the answer code or by a part of the error text. The scratch directory, the signing keys and the
// install path are shared within one test, while gtest builds a new fixture for the next one.
class FetchFromNginx : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so this one has to stay first: keys
  // and install both call work.at() while they are being built.
  scratchDir work;
  publisher keys{work.at("publisher")};
  std::string install = work.at("install");

  // The update the channel offers to an install at `installed`; fails the test otherwise.
  offeredUpdate offered(const webServer& server, const std::string& channel, int installed = 0,
                        const std::string& feed = "") {
    // An empty feed stands for the server's own base URL; the resume test passes noRangesURL()
    // here to reach the same site without range support.
    auto check = checkForUpdate(install, feed.empty() ? server.baseURL() : feed, channel, installed, quickOptions());
    // These are EXPECTs because gtest's ASSERT macros return without a value, which does not
    // compile in a function that returns an offer. After a failed check the helper still returns
    // whatever Update holds, so the caller runs on with it.
    EXPECT_TRUE(check) << check.err.message;
    EXPECT_EQ(check.value.Answer, checkAnswer::updateAvailable);
    return check.value.Update;
  }
};

TEST_F(FetchFromNginx, APublishedReleaseIsFoundDownloadedWithProgressAndPassesTheUpdatersCheck) {
  webServer server("found_and_downloaded");
  ASSERT_TRUE(server.running()) << server.failure();
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 2);

  // Installed sequence 1 is below the published 2, so there is something to offer. No options are
  // passed, which puts the library's default transport settings to use here instead of
  // quickOptions().
  auto check = checkForUpdate(install, server.baseURL(), "stable", 1);
  ASSERT_TRUE(check) << check.err.message;
  ASSERT_EQ(check.value.Answer, checkAnswer::updateAvailable);
  const offeredUpdate& update = check.value.Update;
  EXPECT_EQ(update.Channel, "stable");
  EXPECT_EQ(update.Release, "2.0");
  EXPECT_EQ(update.Sequence, 2);
  // The release folder is named by the sequence, not by the release string: "2", although the
  // release calls itself "2.0".
  EXPECT_EQ(update.ManifestURL, server.baseURL() + "/stable/2/manifest.json");

  const std::string stage = work.at("stage");
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  auto done = downloadRelease(install, update, stage,
                              [&](std::int64_t bytes, std::int64_t total) { reports.emplace_back(bytes, total); });
  ASSERT_TRUE(done) << done.err.message;
  EXPECT_EQ(done.value.Release, "2.0");
  EXPECT_EQ(done.value.Sequence, 2);
  // The stage starts empty and the test puts no release files into the install, so nothing can be
  // reused and the whole total has to come over the network.
  EXPECT_EQ(done.value.BytesReceived, release.TotalBytes);
  EXPECT_EQ(done.value.ManifestPath, platform::joinPath({stage, "manifest.json"}));

  // Progress only grows, and ends at the whole.
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, release.TotalBytes);
    if (i > 0) {
      // Equal neighbours are allowed: a report may repeat the count before it, but must not fall
      // below it.
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
  EXPECT_EQ(reports.back().first, release.TotalBytes);

  // Exactly the updater's stage, byte for byte what was published.
  EXPECT_EQ(filesBelow(stage), completeStage());
  // The comparison sits inside EXPECT_TRUE so that a mismatch prints the file's name and not the
  // contents of two binaries.
  for (const auto& [name, content] : release.Files) EXPECT_TRUE(readFile(stage + "/files/" + name) == content) << name;
  EXPECT_EQ(readFile(stage + "/manifest.json"), readFile(server.siteDir() + "/stable/2/manifest.json"));
  const verifyRun verified = verifyOnly(stage);
  EXPECT_EQ(verified.status, exit_status::kSuccess) << verified.output;
  // The exit status alone would not show which release was accepted, so the program's output must
  // also name the release and sequence that were published.
  EXPECT_NE(verified.output.find("| release=2.0 | sequence=2 |"), std::string::npos) << verified.output;

  // Installed, the same release is no update; a finished stage needs no download.
  auto again = checkForUpdate(install, server.baseURL(), "stable", 2);
  EXPECT_TRUE(again) << again.err.message;
  EXPECT_EQ(again.value.Answer, checkAnswer::noUpdate);
  // The offer and the stage are those of the first download. Zero bytes received, with the same
  // set of files afterwards, shows that the finished stage was recognised and left whole.
  auto repeated = downloadRelease(install, update, stage);
  ASSERT_TRUE(repeated) << repeated.err.message;
  EXPECT_EQ(repeated.value.BytesReceived, 0);
  EXPECT_EQ(filesBelow(stage), completeStage());
}

// A launcher that draws at every call must not slow the download: progress comes at most
// every 100 ms or at each whole per cent, and the whole once, last.
TEST_F(FetchFromNginx, ProgressIsToldAtMostEvery100MsOrWholePerCentAndTheWholeOnceAtTheEnd) {
  webServer server("progress_rate");
  ASSERT_TRUE(server.running()) << server.failure();
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 2, releaseFiles(2, 4096));
  using steady = std::chrono::steady_clock;
  // The arrival time is kept next to the counts because the rate rule is checked from the gaps
  // between reports, and a count alone cannot show those.
  struct report {
    steady::time_point at;
    std::int64_t done;
    std::int64_t total;
  };
  std::vector<report> reports;
  // Taken before the call whose argument also runs the check, so the measured span covers check
  // and download together. It can only overstate the download time, which loosens the limit on the
  // number of reports and never tightens it.
  const steady::time_point started = steady::now();
  auto done = downloadRelease(install, offered(server, "stable"), work.at("stage"),
                              [&](std::int64_t bytes, std::int64_t total) {
                                reports.push_back({steady::now(), bytes, total});
                              });
  const steady::time_point ended = steady::now();
  ASSERT_TRUE(done) << done.err.message;
  ASSERT_FALSE(reports.empty());
  const std::int64_t total = release.TotalBytes;
  EXPECT_EQ(reports.back().done, total);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, total);
    if (i + 1 < reports.size()) {
      EXPECT_LT(reports[i].done, total) << "the whole before the end, at report " << i;
    }
    // The first report has no predecessor to be measured against, and the last one is the whole,
    // which may follow the one before it at once. Both are left out of the rate rule.
    if (i > 0 && i + 1 < reports.size()) {
      // Integer division gives the whole per cent. With a total of 1000, going from 509 to 510
      // moves from 50 to 51 and may be told at once, while going from 510 to 519 stays at 51 and
      // has to wait for the 100 ms.
      const bool newPerCent = reports[i].done * 100 / total != reports[i - 1].done * 100 / total;
      EXPECT_TRUE(newPerCent || reports[i].at - reports[i - 1].at >= std::chrono::milliseconds(100))
          << "report " << i << " came "
          << std::chrono::duration_cast<std::chrono::microseconds>(reports[i].at - reports[i - 1].at).count()
          << " us after the one before, at the same per cent";
    }
  }
  // Counts the full 100 ms steps in the run; the division drops the rest, so 250 ms gives 2.
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count() / 100;
  // The whole per cents from 0 to 100 allow 101 reports, each full 100 ms step allows one more,
  // and the final 1 makes up for the dropped remainder. A run of 250 ms may therefore give at most
  // 101 + 2 + 1 = 104 reports.
  EXPECT_LE(static_cast<std::int64_t>(reports.size()), 101 + tenths + 1);

  // A stage that is complete already: a step for each file in place, the whole once, last.
  reports.clear();
  auto again =
      downloadRelease(install, offered(server, "stable"), work.at("stage"), [&](std::int64_t bytes, std::int64_t all) {
        reports.push_back({steady::now(), bytes, all});
      });
  ASSERT_TRUE(again) << again.err.message;
  EXPECT_EQ(again.value.BytesReceived, 0);
  ASSERT_LE(reports.size(), 4u);
  // Both sides are booleans, so this demands two things at once: the last report is the whole, and
  // no earlier one is. With three reports, index 2 must equal the total and indexes 0 and 1 must
  // not.
  for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].done == total, i + 1 == reports.size());
}

TEST_F(FetchFromNginx, APartialFileIsResumedWithARangeRequestOrFetchedWholeWhenItCannotBe) {
  webServer server("resumed");
  ASSERT_TRUE(server.running()) << server.failure();
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 3);
  const std::string& wanted = release.Files.at("vyninjector.exe");
  const std::int64_t size = static_cast<std::int64_t>(wanted.size());
  // Rounds down for an odd size, so the part still to come is size - half and not half again: 1001
  // bytes leave 500 on disk and 501 to fetch.
  const std::int64_t half = size / 2;

  // One row of the table: the bytes already lying in the .partial file, whether the server honours
  // ranges, and the BytesReceived that must result.
  struct resumeCase {
    const char* what;
    bool rangesOff;
    std::string partial;
    std::int64_t received;
  };
  // Take a file of 1000 bytes in a release of 5000, with 500 already on disk. A good resume
  // receives 4500, and a server without ranges sends all 5000. With wrong bytes the second half is
  // fetched first, the result does not match, and the file comes again whole: 4500 + 1000 = 5500.
  // A partial file that is too long saves nothing, so 5000.
  const std::vector<resumeCase> cases = {
      {"a partial file goes on where it stopped", false, wanted.substr(0, half), release.TotalBytes - half},
      {"a server that ignores ranges sends the whole file", true, wanted.substr(0, half), release.TotalBytes},
      {"a partial file of other bytes is fetched again from the start", false, std::string(half, 'x'),
       release.TotalBytes - half + size},
      {"a partial file longer than the file is dropped", false, wanted + "more", release.TotalBytes},
  };
  int index = 0;
  for (const resumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A stage for each case, since a finished one would be taken as it is and the next case would
    // download nothing. The install is shared, which is harmless because the sequence offered
    // stays 3.
    const std::string stage = work.at("stage" + std::to_string(index++));
    // What a download cut short leaves: its part of the file and the manifest it was for.
    writeFile(stage + "/files/vyninjector.exe.partial", c.partial);
    writeFile(stage + "/manifest.json.partial", readFile(server.siteDir() + "/stable/3/manifest.json"));
    const offeredUpdate update = offered(server, "stable", 0, c.rangesOff ? server.noRangesURL() : "");
    auto done = downloadRelease(install, update, stage, {}, nullptr, quickOptions());
    ASSERT_TRUE(done) << done.err.message;
    EXPECT_EQ(done.value.BytesReceived, c.received);
    EXPECT_TRUE(readFile(stage + "/files/vyninjector.exe") == wanted);
    // The stage must hold the same names as after an undisturbed download, so neither of the
    // .partial files written above may be left.
    EXPECT_EQ(filesBelow(stage), completeStage());
  }
}

TEST_F(FetchFromNginx, AServerWithTheWrongFilesGetsAClearErrorAndLeavesNoFileThatDoesNotMatch) {
  webServer server("wrong_files");
  ASSERT_TRUE(server.running()) << server.failure();

  struct faultCase {
    const char* what;
    // Called after publishing, with the release's folder and the published bytes of
    // vyninjector.exe. The manifest and its signature already exist by then and still describe the
    // right file.
    std::function<void(const std::string& releaseDir, const std::string& content)> bend;
    std::string error;  // empty: the download succeeds
  };
  const std::vector<faultCase> cases = {
      {"other bytes of the same size",
       [](const std::string& dir, const std::string& content) {
         // The size stays right, so the difference can be found only by hashing the content.
         writeFile(dir + "/files/vyninjector.exe", std::string(content.size(), 'z'));
       },
       "does not give the file the manifest names (its SHA-256 is "},
      {"more bytes than the manifest says, the right ones first",
       [](const std::string& dir, const std::string& content) {
         // The one row with an empty error. The stage must end up with the published bytes alone,
         // which means the tail after the size in the manifest is not taken.
         writeFile(dir + "/files/vyninjector.exe", content + "tail");
       },
       ""},
      {"fewer bytes than the manifest says",
       [](const std::string& dir, const std::string& content) {
         // Relies on the file having at least 10 bytes. For a shorter one the unsigned subtraction
         // would wrap, substr would return the whole content, and the case would test nothing.
         writeFile(dir + "/files/vyninjector.exe", content.substr(0, content.size() - 10));
       },
       "does not give the file the manifest names (the server's file has "},
      {"no such file",
       [](const std::string& dir, const std::string&) { fs::remove(fs::path(dir + "/files/vyninjector.exe")); },
       "HTTP status 404"},
      {"a manifest changed after signing",
       [](const std::string& dir, const std::string&) {
         // A trailing space leaves the JSON's meaning as it was, so the refusal shows that the
         // signature covers the exact bytes of the manifest and not its parsed values.
         writeFile(dir + "/manifest.json", readFile(dir + "/manifest.json") + " ");
       },
       "manifest signature rejected: "},
  };
  int index = 0;
  for (const faultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A channel for each case keeps one case's damaged files out of the next one's release.
    const std::string channel = "channel" + std::to_string(index);
    const publishedRelease release = keys.publish(server.siteDir(), channel, 4);
    c.bend(server.siteDir() + "/" + channel + "/4", release.Files.at("vyninjector.exe"));
    const std::string stage = work.at("stage" + std::to_string(index++));
    // The check inside offered() must still succeed in each row, the changed manifest included:
    // the pointer is intact, and the manifest's signature is refused by the download.
    auto done = downloadRelease(install, offered(server, channel), stage, {}, nullptr, quickOptions());
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.err.message;
      EXPECT_TRUE(readFile(stage + "/files/vyninjector.exe") == release.Files.at("vyninjector.exe"));
      EXPECT_EQ(filesBelow(stage), completeStage());
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_NE(done.err.message.find(c.error), std::string::npos) << done.err.message;
    // Never a file that does not match, never a stage that looks complete.
    const auto left = filesBelow(stage);
    // These three names must be absent after a refusal. Other files of the release are not looked
    // at, so ones that matched the manifest may remain in the stage.
    EXPECT_EQ(left.count("files/vyninjector.exe"), 0u);
    EXPECT_EQ(left.count("files/vyninjector.exe.partial"), 0u);
    EXPECT_EQ(left.count("manifest.json"), 0u);
  }
}

TEST_F(FetchFromNginx, EveryRefusedPointerIsARefusalOfItsOwnAndNeverNoUpdate) {
  webServer server("refused_pointers");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  keys.publish(site, "stable", 5);
  keys.publish(site, "beta", 6);
  // The template for the altered pointers below: a correctly signed pointer for sequence 5, of
  // which a case changes just the part it is about.
  const updater::releasePointer current = readPointer(site + "/stable");

  struct refusalCase {
    const char* what;
    std::function<void()> serve;  // changes the "check" channel's pointer
    std::string feed;             // empty: the server's
    std::string channel;
    int installed;
    checkAnswer answer;
    std::string message;
  };
  // Copies the pointer together with its signature, unchanged. The signature therefore still
  // holds, and what is wrong is the place: the signed text names the channel it was copied from,
  // not "check".
  const auto copyChannel = [&](const std::string& from) {
    fs::create_directories(fs::path(site + "/check"));
    for (const char* name : {"latest.json", "latest.sig"}) {
      fs::copy_file(fs::path(site + "/" + from + "/" + name), fs::path(site + "/check/" + name),
                    fs::copy_options::overwrite_existing);
    }
  };
  // Returns a function that the loop calls later, after this lambda has ended. Its parameters are
  // therefore captured by copy; a reference to them would dangle. Only site, which lives as long
  // as the test, is held by reference.
  const auto pointerWith = [&](std::function<void(updater::releasePointer&)> change, bool anotherKey = false) {
    return [=, &site] {
      updater::releasePointer pointer = current;
      pointer.Channel = "check";
      // Runs after the channel is set and before signing. The pointer thus suits the "check"
      // channel and carries a signature over its changed fields, which leaves the change itself,
      // or the other key, as the one reason to refuse it.
      change(pointer);
      fs::create_directories(fs::path(site + "/check"));
      writeSignedPointer(site + "/check", pointer, anotherKey);
    };
  };
  const std::vector<refusalCase> cases = {
      {"a pointer past its expiry, by more than the clock skew allowed", pointerWith([](updater::releasePointer& p) {
         // Issued 3 days ago and expired 86400 + 3600 = 90000 seconds, or 25 hours, ago. The issue
         // time still comes before the expiry, so lateness is what is wrong with it.
         p.IssuedAt = utcFromNow(-3 * 86400);
         p.ExpiresAt = utcFromNow(-86400 - 3600);
       }),
       "", "check", 0, checkAnswer::expiredPointer, "expired at "},
      {"a pointer signed by another key", pointerWith([](updater::releasePointer&) {}, true), "", "check", 0,
       checkAnswer::badSignature, "pointer signature rejected: signature key id mismatch"},
      {"a pointer changed after signing",
       [&] {
         // The added newline no longer fits the copied signature. The text also names "stable"
         // while "check" is asked for, yet badSignature is expected: the signature is judged
         // before the content.
         copyChannel("stable");
         writeFile(site + "/check/latest.json", readFile(site + "/stable/latest.json") + "\n");
       },
       "", "check", 0, checkAnswer::badSignature, "pointer signature rejected: "},
      {"another channel's pointer", [&] { copyChannel("beta"); }, "", "check", 0, checkAnswer::wrongChannel,
       "is signed for the channel \"beta\""},
      {"an old pointer served again", [&] { copyChannel("stable"); }, "", "stable", 9,
       checkAnswer::pointerBelowInstalled, "names sequence 5, below the installed sequence 9"},
      {"a pointer of another format",
       [&] {
         updater::releasePointer pointer = current;
         pointer.Channel = "check";
         std::string text = updater::signer::pointerText(pointer).value;
         // 20 is the length of the text searched for, so the version number is swapped in place.
         // If pointerText ever spaced it differently, find would return npos and replace would
         // throw, so the case could not pass unnoticed.
         text.replace(text.find("\"pointer_version\": 1"), 20, "\"pointer_version\": 3");
         fs::create_directories(fs::path(site + "/check"));
         // Signs the text after the edit. With a valid signature, the unsupported version is what
         // the check has to refuse.
         writeSignedText(site + "/check", text);
       },
       "", "check", 0, checkAnswer::badPointer, "unsupported pointer_version=3"},
      {"a channel that is not there", [] {}, "", "absent", 0, checkAnswer::transportFailed, "HTTP status 404"},
      {"a channel name that climbs out of the site", [] {}, "", "../stable", 0, checkAnswer::invalidRequest,
       "not a plain folder name"},
      {"plain http to another host", [] {}, "http://updates.example.invalid/site", "stable", 0,
       checkAnswer::invalidRequest, "use https"},
  };
  for (const refusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's pointer first, so a case sees only what its own serve() puts
    // there.
    fs::remove_all(fs::path(site + "/check"));
    c.serve();
    // Each case in an install of its own: no case is judged by what another accepted.
    const std::string caseInstall = work.at("install-" + std::to_string(&c - cases.data()));
    auto check =
        checkForUpdate(caseInstall, c.feed.empty() ? server.baseURL() : c.feed, c.channel, c.installed, quickOptions());
    // A noUpdate answer makes the result true, as the first test shows, so a false result is what
    // keeps a refusal from being read as "nothing new".
    EXPECT_FALSE(check);
    EXPECT_EQ(check.value.Answer, c.answer);
    EXPECT_NE(check.err.message.find(c.message), std::string::npos) << check.err.message;
  }
}

TEST_F(FetchFromNginx, APointerExpiresAndRefreshRenewsIt) {
  webServer server("expiring");
  ASSERT_TRUE(server.running()) << server.failure();
  keys.publish(server.siteDir(), "stable", 7, {}, {"--expires-in", "1s"});
  const updater::releasePointer first = readPointer(server.siteDir() + "/stable");

  // Wait until the clock is past the expiry, whatever the machine's speed; no skew is
  // allowed here, so that the wait is short.
  transportOptions noSkew = quickOptions();
  noSkew.Freshness.ExpirySkew = std::chrono::seconds(0);
  auto expiry = updater::parseUtcTime(first.ExpiresAt);
  // Has to stop the test on failure, because the loop below waits for this value and an unparsed
  // time would make the wait meaningless.
  ASSERT_TRUE(expiry);
  // The clock is compared in whole seconds, and the second of the expiry itself still counts as
  // waiting. With an expiry at 100 the loop goes on at 100 and ends at 101.
  while (platform::wallClockNow().unixSeconds <= expiry.value.unixSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto expired = checkForUpdate(install, server.baseURL(), "stable", 0, noSkew);
  EXPECT_FALSE(expired);
  EXPECT_EQ(expired.value.Answer, checkAnswer::expiredPointer) << expired.err.message;

  // Runs the signer program itself with the key file that published the release, so the renewed
  // pointer is signed by a key the check already accepts.
  const auto refreshed = runChild(programPath("update_signer"),
                                  {"refresh", "--expires-in", "2h", keys.keyFile(), server.siteDir(), "stable"});
  ASSERT_EQ(refreshed.exitCode, updater::signer::kExitOk) << refreshed.standardError;
  const updater::releasePointer renewed = readPointer(server.siteDir() + "/stable");
  // A refresh moves the expiry and nothing about the release: the sequence and the manifest's
  // SHA-256 stay, so files already published remain valid.
  EXPECT_EQ(renewed.Sequence, first.Sequence);
  EXPECT_EQ(renewed.ManifestSHA256, first.ManifestSHA256);
  EXPECT_NE(renewed.ExpiresAt, first.ExpiresAt);
  auto fresh = checkForUpdate(install, server.baseURL(), "stable", 0, noSkew);
  ASSERT_TRUE(fresh) << fresh.err.message;
  EXPECT_EQ(fresh.value.Answer, checkAnswer::updateAvailable);
  // The offer carries the renewed expiry, which shows that the check read the new pointer and not
  // the one it refused before.
  EXPECT_EQ(fresh.value.Update.ExpiresAt, renewed.ExpiresAt);
}

#ifndef _WIN32
// https with a certificate made for the test, trusted through the option for a private CA.
TEST_F(FetchFromNginx, HttpsWithACertificateTheTestMade) {
  webServer server("https", true);
  ASSERT_TRUE(server.running()) << server.failure();
  const publishedRelease release = keys.publish(server.siteDir(), "stable", 8);
  // rfind with position 0 can match only at the start, so this is a prefix test. It makes sure
  // that the test really runs over https.
  ASSERT_EQ(server.baseURL().rfind("https://localhost:", 0), 0u);

  transportOptions trusting = quickOptions();
  // The download talks to the server as well, so it is given the same options as the check.
  trusting.CertificateAuthorityFile = server.certificateFile();
  auto check = checkForUpdate(install, server.baseURL(), "stable", 0, trusting);
  ASSERT_TRUE(check) << check.err.message;
  auto done = downloadRelease(install, check.value.Update, work.at("stage"), {}, nullptr, trusting);
  ASSERT_TRUE(done) << done.err.message;
  EXPECT_EQ(done.value.BytesReceived, release.TotalBytes);
  EXPECT_EQ(verifyOnly(work.at("stage")).status, exit_status::kSuccess);

  // Without it, the system does not know the certificate.
  auto untrusted = checkForUpdate(install, server.baseURL(), "stable", 0, quickOptions());
  EXPECT_FALSE(untrusted);
  EXPECT_EQ(untrusted.value.Answer, checkAnswer::transportFailed);
  // transportFailed is also the answer for a 404, as in the refusal table above, so the text must
  // show that the certificate was the cause.
  EXPECT_NE(untrusted.err.message.find("certificate"), std::string::npos) << untrusted.err.message;
}
#endif

}  // namespace
}  // namespace launcher_fetch::testing
