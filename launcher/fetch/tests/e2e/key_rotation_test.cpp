// The key holder's page, as tested: installs trust the primary key A (this build's) and
// the backup key B. Releases 1 and 2 are signed by A. A is lost: release 3, signed by B
// on the offline machine and published with --bridge by the signer of the builds that
// trust A and B, brings updaters and launchers that trust the new key C and B. Releases 4
// and 5 are signed by C and published by the signer of those builds. Every install, at
// any earlier release, ends at release 5: those below the bridge take it first, led
// there by its pointer, since they cannot verify C's pointer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/launcher_rounds.h"
#include "launcher_client/install_paths.h"
#include "launcher_fetch/trusted_keys.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/paths.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"
#include "update_signer/commands.h"

namespace launcher_fetch::testing {
namespace {

namespace platform = updater::platform;
using namespace updater::testing;

struct rotatedChannel {
  std::string site;
  std::string keyA, keyB, keyC;
};

// Publishes releases 1 to 5 as the key holder's page tells, into `server`'s site.
void publishTheRotation(const webServer& server, const std::string& workDir, rotatedChannel& channel) {
  publisher developmentKey(platform::joinPath({workDir, "keys"}));
  channel.site = server.siteDir();
  channel.keyA = developmentKey.keyFile();
  channel.keyB = platform::joinPath({binaryDirectory(), "second_key.TESTS_ONLY.json"});
  channel.keyC = platform::joinPath({binaryDirectory(), "third_key.TESTS_ONLY.json"});
  const std::string signerAB = programPath("update_signer_two_keys");
  const std::string signerCB = programPath("update_signer_rotated");
  struct step {
    int sequence;
    const std::string* key;
    const std::string* signer;
    const char* programs;
    std::vector<std::string> options;
  };
  const std::vector<step> steps = {
      {1, &channel.keyA, &signerAB, "two_keys", {}},
      {2, &channel.keyA, &signerAB, "two_keys", {}},
      // A is lost: the backup key signs the release that brings the new key set.
      {3, &channel.keyB, &signerAB, "rotated", {"--bridge"}},
      {4, &channel.keyC, &signerCB, "rotated", {}},
      {5, &channel.keyC, &signerCB, "rotated", {}},
  };
  for (const step& s : steps) {
    const childOutcome published = publishWith(*s.signer, *s.key, workDir, channel.site, "stable", s.sequence,
                                               programsRelease(s.sequence, s.programs), s.options);
    ASSERT_EQ(published.exitCode, updater::signer::kExitOk)
        << "release " << s.sequence << ": " << published.standardError;
  }
  // The signer of the builds before the rotation refuses C's channel: a key it does not trust.
  const childOutcome refused = runChild(signerAB, {"refresh", channel.keyA, channel.site, "stable"}, workDir);
  EXPECT_EQ(refused.exitCode, updater::signer::kExitFailed);
  EXPECT_NE(refused.standardError.find("is not signed by a key this build trusts (signature key id mismatch: "
                                       "signed by key 7cff81da7362d13e, trusted: 11a33412269c127f, 282cdd9ad441c695)"),
            std::string::npos)
      << refused.standardError;
}

// The install at release `start` (its programs trusting A and B below the bridge, C and B
// from it on), started again and again as its user would, until it holds release 5.
void convergeFrom(int start) {
  adoptOrphans();  // the updater outlives the launcher that starts it
  scratchDir root;
  webServer server("rotation_from_" + std::to_string(start));
  ASSERT_TRUE(server.running()) << server.failure();
  rotatedChannel channel;
  publishTheRotation(server, root.at("publisher"), channel);
  if (::testing::Test::HasFatalFailure()) return;

  const std::string install = root.at("install dir");
  makeInstall(install, programsRelease(start, start < 3 ? "two_keys" : "rotated"), start);
  std::vector<int> hops;
  for (int round = 0; round < 3 && recordedSequence(install) < 5; ++round) {
    const launcherRound done = runLauncherRound(install, {"--feed", server.baseURL(), "--channel", "stable"});
    const std::string& output = done.Start.standardOutput;
    ASSERT_EQ(done.Start.exitCode, 0) << output << done.Start.standardError;
    ASSERT_EQ(done.UpdaterStatus, exit_status::kSuccess)
        << output << readFile(launcher_client::updaterLogPath(install));
    EXPECT_TRUE(said(done.Log, "health confirmed")) << done.Log;
    const int now = recordedSequence(install);
    if (now == 3 && start < 3) {
      EXPECT_TRUE(said(output,
                       "channel stable is signed by keys this launcher does not trust yet; it offers the "
                       "bridging release 3.0 (sequence 3), which brings them"))
          << output;
    }
    hops.push_back(now);
  }
  const std::vector<int> expected = start < 3 ? std::vector<int>{3, 5} : std::vector<int>{5};
  EXPECT_EQ(hops, expected);
  for (const auto& [name, content] : programsRelease(5, "rotated")) {
    EXPECT_TRUE(readFile(install + "/" + name) == content) << name;
  }
  // Once there, the channel has nothing more for it.
  const launcherRound after = runLauncherRound(install, {"--feed", server.baseURL(), "--channel", "stable"});
  EXPECT_TRUE(said(after.Start.standardOutput, "channel stable: release 5.0 (sequence 5) is the installed one"))
      << after.Start.standardOutput;
}

TEST(KeyRotation, AnInstallAtTheFirstReleaseTakesTheBridgeThenTheLatest) { convergeFrom(1); }
TEST(KeyRotation, AnInstallJustBeforeTheBridgeTakesItThenTheLatest) { convergeFrom(2); }
TEST(KeyRotation, AnInstallAtTheBridgeTakesTheLatest) { convergeFrom(3); }
TEST(KeyRotation, AnInstallAfterTheBridgeTakesTheLatest) { convergeFrom(4); }

// What a launcher of this build, which trusts A alone, makes of the rotated channel: C's
// pointer is refused and says why, and the bridge, signed by B, is no way for it either.
TEST(KeyRotation, ALauncherThatTrustsNoKeyOfTheBridgeIsToldWhy) {
  scratchDir root;
  webServer server("rotation_refused");
  ASSERT_TRUE(server.running()) << server.failure();
  rotatedChannel channel;
  publishTheRotation(server, root.at("publisher"), channel);
  if (HasFatalFailure()) return;
  ASSERT_EQ(trustedKeyIds(), std::vector<std::string>{"11a33412269c127f"});
  auto check = checkForUpdate(root.at("install"), server.baseURL(), "stable", 1, quickOptions());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.value.Answer, checkAnswer::badSignature);
  EXPECT_EQ(check.err.message,
            "pointer signature rejected: signature key id mismatch: signed by key 7cff81da7362d13e, trusted: "
            "11a33412269c127f; no bridging release above the installed sequence 1 that this build can verify: none "
            "is signed by a key it trusts");
}

}  // namespace
}  // namespace launcher_fetch::testing
