// An updater that trusts two keys (qel_vyn_updater_two_keys: the development key and the
// second test key) against one that trusts only the first: the signature's key_id chooses
// the key, the manifest must name that same key, and the report names it.
#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

const char kTwoKeys[] = "qel_vyn_updater_two_keys";
const char kOneKey[] = "qel_vyn_updater";

testKey secondKey() { return keyFromFile(binaryDirectory() + "/second_key.TESTS_ONLY.json"); }

// A key that no build trusts.
testKey thirdKey() { return keyFromSeed(std::string(32, '\x33')); }

TEST(TrustedKeys, AReleaseSignedByAnyTrustedKeyIsAppliedAndReportedWithThatKey) {
  const testKey development = developmentKey();
  const testKey second = secondKey();
  ASSERT_EQ(second.keyId, "282cdd9ad441c695");
  const testKey third = thirdKey();

  struct keyCase {
    const char* name;
    const char* program;
    std::string manifestKeyId;  // the manifest's security key_id
    testKey signer;             // signs, and is named by the signature document
    std::string reportedKey;    // the key that the report names; empty when refused
    std::string refusal;        // the log line of a refusal
  };
  // Each refusal names the keys concerned.
  const auto mismatch = [](const testKey& named, const testKey& signedBy) {
    return "[ERROR] manifest contract: manifest security contract mismatch: the manifest names key " + named.keyId +
           ", signed by key " + signedBy.keyId;
  };
  const auto untrusted = [](const testKey& signedBy, const std::string& trusted) {
    return "[ERROR] signature rejected: signature key id mismatch: signed by key " + signedBy.keyId +
           ", trusted: " + trusted;
  };
  const std::string both = development.keyId + ", " + second.keyId;
  const keyCase cases[] = {
      {"primary key", kTwoKeys, development.keyId, development, development.keyId, ""},
      {"second key", kTwoKeys, second.keyId, second, second.keyId, ""},
      {"manifest for the primary key, signed by the second", kTwoKeys, development.keyId, second, "",
       mismatch(development, second)},
      {"manifest for the second key, signed by the primary", kTwoKeys, second.keyId, development, "",
       mismatch(second, development)},
      {"a key it does not trust", kTwoKeys, third.keyId, third, "", untrusted(third, both)},
      {"the second key, to the one-key build", kOneKey, second.keyId, second, "", untrusted(second, development.keyId)},
      {"the primary key, to the one-key build", kOneKey, development.keyId, development, development.keyId, ""},
  };
  for (const keyCase& c : cases) {
    SCOPED_TRACE(c.name);
    launcherInstall f;
    f.stageRelease("confirm");
    f.release.keyId = c.manifestKeyId;
    signAgain(f.release, c.signer);
    const bool accepted = !c.reportedKey.empty();

    const auto verified = runChild(programPath(c.program), f.verifyArguments(), f.root.at(""));
    EXPECT_EQ(verified.exitCode, accepted ? 0 : 4) << readFile(f.logPath());
    const auto applied = runChild(programPath(c.program), f.applyArguments(), f.root.at(""));
    EXPECT_EQ(applied.exitCode, accepted ? 0 : 4) << readFile(f.logPath());
    if (accepted) {
      EXPECT_EQ(verified.standardOutput, std::string("[OK] launcher signed channel verified | updater=") + kIdentity +
                                             " | release=1.2.3 | sequence=7 | key=" + c.reportedKey + "\n");
      EXPECT_EQ(logMessages(f.logPath()),
                std::vector<std::string>{"[OK] launcher self-update applied release=1.2.3 sequence=7"});
      EXPECT_TRUE(f.holdsNewFiles());
    } else {
      EXPECT_EQ(verified.standardOutput, "");
      EXPECT_EQ(logMessages(f.logPath()), (std::vector<std::string>{c.refusal, c.refusal}));
      EXPECT_TRUE(f.holdsOldFiles());
      EXPECT_TRUE(f.rollbackDirs().empty());
    }
  }
}

}  // namespace
}  // namespace updater::testing
