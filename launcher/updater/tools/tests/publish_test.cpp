// update_signer publish and refresh on real folders: the site they write, and every
// refusal, after which the site is exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scratch.h"
#include "signer_run.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/release_pointer.h"
#include "trust/signature.h"
#include "update_signer/command_words.h"
#include "update_signer/key_file.h"
#include "update_signer/pointer_writer.h"
#include "update_signer/publish.h"
#include "update_signer/signature_writer.h"

namespace updater::tools_test {
namespace {

namespace fs = std::filesystem;

// Every file below `folder` with its bytes.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  // Keys are paths relative to the folder with forward slashes on every system, so expectations
  // can be written as plain literals. Directories themselves are not recorded, so an empty one
  // goes unnoticed. A folder that does not exist gives an empty map, because the iterator reports
  // that through the error code instead of throwing.
  std::map<std::string, std::string> tree;
  std::error_code failure;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(folder), failure)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), fs::path(folder)).generic_string()] = readText(utf8Path(entry.path()));
    }
  }
  return tree;
}

releasePointer pointerIn(const std::string& channelDir) {
  // Takes the parsed value without looking at the error, so the tests call this only after
  // asserting that the command which wrote the pointer succeeded.
  return parsePointer(readText(platform::joinPath({channelDir, "latest.json"}))).value;
}

class PublishTest : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of the other key's path and of the site use it,
  // and members are initialized in declaration order.
  scratchDirectory dir;
  // The published signatures are verified against builtInKey(), so this file has to hold the
  // private half of that key.
  const std::string key = platform::joinPath({programDirectory(), "development_private_key.TESTS_AND_DEMO_ONLY.json"});
  const std::string otherKey = dir / "other_key.json";
  const std::string site = dir / "site";

  void SetUp() override {
    // A second key from a fixed seed: no waiting for the system's randomness.
    auto other = signer::keyFromSeed(std::string(32, '\x42'));
    ASSERT_TRUE(other) << other.err.message;
    // The writer returns an error object that is true on failure, hence ASSERT_FALSE. The same
    // reading applies to makeDirectories, verifySignature and validatePointer below.
    ASSERT_FALSE(signer::writeKeyFile(otherKey, other.value));
  }

  // Release "<sequence>.0": its four files in "r<sequence>/", the manifest made for
  // `manifestKey` and signed with it. Returns the folder.
  std::string release(int sequence, const std::string& manifestKey = "") {
    const std::string folder = dir / std::string("r").append(std::to_string(sequence));
    // EXPECT rather than ASSERT throughout this helper: the ASSERT macros return without a value,
    // which a function returning a string cannot do.
    EXPECT_FALSE(platform::makeDirectories(folder, 0755));
    for (std::string_view name : requiredTargets) {
      // Each text names both the sequence and the file, as in "sequence 3 of ...", so a file taken
      // from another release or stored under another name shows up as different bytes.
      writeText(platform::joinPath({folder, name}), "sequence " + std::to_string(sequence) + " of " + std::string(name));
    }
    const std::string& signingKey = manifestKey.empty() ? key : manifestKey;
    const std::string manifest = platform::joinPath({folder, "manifest.json"});
    // The manifest is made after the four files are written, since publishing compares their sizes
    // and SHA-256 with it, and signing comes last because the signature covers the finished
    // manifest's bytes.
    EXPECT_EQ(signerRun({"manifest", "--key-file", signingKey, std::to_string(sequence) + ".0", std::to_string(sequence),
                         folder, manifest})
                  .status,
              0);
    EXPECT_EQ(signerRun({"sign", signingKey, manifest, platform::joinPath({folder, "manifest.sig"})}).status, 0);
    return folder;
  }

  std::vector<std::string> publishWords(const std::string& folder, const std::string& channel = "stable",
                                        std::vector<std::string> options = {}) {
    // Options go between the command word and the six positional arguments: key, manifest,
    // signature, release folder, site and channel.
    std::vector<std::string> words = {"publish"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {key, platform::joinPath({folder, "manifest.json"}), platform::joinPath({folder, "manifest.sig"}),
                               folder, site, channel});
    return words;
  }
};

TEST_F(PublishTest, APublishedReleaseLiesInItsSequenceFolderAndTheSignedPointerNamesIt) {
  const std::string first = release(3);
  const run published = signerRun(publishWords(first));
  ASSERT_EQ(published.status, 0) << published.err;

  const std::string manifestBytes = readText(first + "/manifest.json");
  // The expectation is built from the release folder's own bytes, so it holds only if publishing
  // copies every file unchanged.
  std::map<std::string, std::string> expected = {
      {"stable/3/manifest.json", manifestBytes},
      {"stable/3/manifest.sig", readText(first + "/manifest.sig")},
  };
  for (std::string_view name : requiredTargets) {
    expected["stable/3/files/" + std::string(name)] = readText(platform::joinPath({first, name}));
  }
  std::map<std::string, std::string> tree = treeOf(site);
  const std::string pointerBytes = tree["stable/latest.json"];
  const std::string signatureBytes = tree["stable/latest.sig"];
  // The pointer and its signature depend on the time of the run, so they are taken out and checked
  // separately. What remains must equal the expectation exactly, which also catches a leftover
  // temporary file.
  tree.erase("stable/latest.json");
  tree.erase("stable/latest.sig");
  EXPECT_EQ(tree, expected);

  // The pointer: signed with the same key and document as the manifest, valid for 14 days.
  EXPECT_FALSE(verifySignature(pointerBytes, signatureBytes, builtInKey()));
  auto pointer = parsePointer(pointerBytes);
  ASSERT_TRUE(pointer) << pointer.err.message;
  EXPECT_FALSE(validatePointer(pointer.value));
  EXPECT_EQ(pointer.value.PointerVersion, 1);
  EXPECT_EQ(pointer.value.Channel, "stable");
  EXPECT_EQ(pointer.value.Sequence, 3);
  EXPECT_EQ(pointer.value.Release, "3.0");
  // The manifest's path is relative to the channel folder, not to the site, so it does not begin
  // with "stable/".
  EXPECT_EQ(pointer.value.Manifest, "3/manifest.json");
  // The hash is taken over the manifest's exact bytes and ties the pointer to that one manifest,
  // not merely to a sequence number.
  EXPECT_EQ(pointer.value.ManifestSHA256, crypto::lowerHexDigits(crypto::sha256(manifestBytes)));
  // No --expires-in was given, so this is the default lifetime: 14 * 86400 = 1209600 seconds
  // between issue and expiry.
  EXPECT_EQ(parseUtcTime(pointer.value.ExpiresAt).value.unixSeconds - parseUtcTime(pointer.value.IssuedAt).value.unixSeconds,
            14 * 86400);
  EXPECT_EQ(pointerBytes.find("\r"), std::string::npos);
  EXPECT_EQ(pointerBytes.back(), '\n');

  // The next release moves the pointer; the earlier folder stays as it was.
  const run next = signerRun(publishWords(release(4), "stable", {"--expires-in", "36h"}));
  ASSERT_EQ(next.status, 0) << next.err;
  const std::map<std::string, std::string> after = treeOf(site);
  // at() throws when a path is gone, so a file removed from the earlier release fails the test
  // just as a changed one does.
  for (const auto& [path, bytes] : expected) EXPECT_EQ(after.at(path), bytes) << path;
  const releasePointer moved = pointerIn(site + "/stable");
  EXPECT_EQ(moved.Sequence, 4);
  EXPECT_EQ(parseUtcTime(moved.ExpiresAt).value.unixSeconds - parseUtcTime(moved.IssuedAt).value.unixSeconds, 36 * 3600);
}

TEST_F(PublishTest, APublicationCutShortBeforeItsPointerIsCompletedByTheSameCommand) {
  const std::string folder = release(5);
  // What a publication that stopped after its first file leaves.
  ASSERT_FALSE(platform::makeDirectories(site + "/stable/5/files", 0755));
  // The leftover file has the same bytes as the release's own, which is what lets the second run
  // carry on. A leftover with other bytes is refused, as a case in the next test shows.
  writeText(site + "/stable/5/files/qel_vyn_launcher.exe", readText(folder + "/qel_vyn_launcher.exe"));
  const run published = signerRun(publishWords(folder));
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(pointerIn(site + "/stable").Sequence, 5);
  // Eight files: the release's four, its manifest and signature, and the channel's pointer and
  // signature. A smaller count would mean that the run skipped what was still missing.
  EXPECT_EQ(treeOf(site).size(), 8u);
}

TEST_F(PublishTest, EveryRefusalLeavesTheSiteAsItWas) {
  ASSERT_EQ(signerRun(publishWords(release(5))).status, 0);
  const std::string next = release(6);

  struct refusalCase {
    const char* what;
    std::function<std::vector<std::string>()> prepare;  // the command, after any change it needs
    int status;
    std::string message;
  };
  const auto withChannel = [&](const std::string& channel) {
    return [&, channel] { return publishWords(next, channel); };
  };
  const std::vector<refusalCase> cases = {
      {"a manifest made for another key",
       [&] {
         const std::string folder = release(7, otherKey);
         return publishWords(folder);
       },
       1, "its security key_id is \""},
      {"a signature by another key",
       [&] {
         const std::string folder = release(8);
         auto other = signer::loadKeyFile(otherKey);
         writeText(folder + "/manifest.sig", signer::signatureDocument(other.value, readText(folder + "/manifest.json")).value);
         return publishWords(folder);
       },
       1, "is not this key's"},
      {"a manifest changed after signing",
       [&] {
         const std::string folder = release(9);
         writeText(folder + "/manifest.json", readText(folder + "/manifest.json") + "\n");
         return publishWords(folder);
       },
       1, "is not a valid signature of"},
      {"a release file that is not the manifest's",
       [&] {
         const std::string folder = release(10);
         writeText(folder + "/vyninjector.exe", "something else");
         return publishWords(folder);
       },
       1, "does not have the size and SHA-256"},
      {"the channel's current sequence again", [&] { return publishWords(dir / "r5"); }, 1,
       "the channel \"stable\" is at sequence 5 already"},
      {"an older sequence", [&] { return publishWords(release(4)); }, 1, "is at sequence 5 already"},
      {"a published sequence that holds other bytes",
       [&] {
         // Sequence 6 was begun with other files (its pointer never written).
         (void)platform::makeDirectories(site + "/stable/6/files", 0755);
         writeText(site + "/stable/6/files/vyninjector.exe", "an earlier attempt");
         return publishWords(next);
       },
       1, "is already published in"},
      {"a channel whose pointer another key signed",
       [&] {
         (void)platform::makeDirectories(site + "/other", 0755);
         auto other = signer::loadKeyFile(otherKey);
         const std::string text = readText(site + "/stable/latest.json");
         writeText(site + "/other/latest.json", text);
         writeText(site + "/other/latest.sig", signer::signatureDocument(other.value, text).value);
         return publishWords(next, "other");
       },
       1, "is not signed by this key (signature key id mismatch: signed by key "},
      {"an empty channel name", withChannel(""), 2, "plain folder name"},
      {"a channel that climbs", withChannel(".."), 2, "plain folder name"},
      {"a channel with a folder in it", withChannel("stable/x"), 2, "plain folder name"},
      {"a channel with a backslash", withChannel("stable\\x"), 2, "plain folder name"},
      {"a hidden channel", withChannel(".stable"), 2, "plain folder name"},
      {"a channel named after a device", withChannel("con"), 2, "plain folder name"},
      {"a channel ending in a dot", withChannel("stable."), 2, "plain folder name"},
      {"a channel with a blank", withChannel("my channel"), 2, "plain folder name"},
      {"a channel of 65 characters", withChannel(std::string(65, 'a')), 2, "plain folder name"},
      {"no expiry", [&] { return publishWords(next, "stable", {"--expires-in", "0d"}); }, 2, "--expires-in takes"},
      {"an expiry without a unit", [&] { return publishWords(next, "stable", {"--expires-in", "14"}); }, 2,
       "--expires-in takes"},
      {"an expiry over ten years", [&] { return publishWords(next, "stable", {"--expires-in", "3651d"}); }, 2,
       "--expires-in takes"},
      {"too few arguments", [&] { return std::vector<std::string>{"publish", key, site, "stable"}; }, 2,
       "publish takes six arguments"},
  };
  for (const refusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> words = c.prepare();
    const std::map<std::string, std::string> before = treeOf(site);
    const run refused = signerRun(words);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_EQ(treeOf(site), before);
  }
}

TEST_F(PublishTest, RefreshSignsThePointerAgainWithANewExpiryAndNothingElse) {
  ASSERT_EQ(signerRun(publishWords(release(2), "stable", {"--expires-in", "1h"})).status, 0);
  std::map<std::string, std::string> before = treeOf(site);
  // Read before the refresh, which replaces the pointer file, since its fields are needed for the
  // comparison below.
  const releasePointer old = pointerIn(site + "/stable");

  const run refreshed = signerRun({"refresh", "--expires-in", "30d", key, site, "stable"});
  ASSERT_EQ(refreshed.status, 0) << refreshed.err;
  const std::map<std::string, std::string> after = treeOf(site);
  EXPECT_FALSE(verifySignature(after.at("stable/latest.json"), after.at("stable/latest.sig"), builtInKey()));
  releasePointer renewed = pointerIn(site + "/stable");
  // The new lifetime runs from the new issue time: 30 * 86400 = 2592000 seconds, not added to the
  // hour that the first pointer had.
  EXPECT_EQ(parseUtcTime(renewed.ExpiresAt).value.unixSeconds - parseUtcTime(renewed.IssuedAt).value.unixSeconds,
            30 * 86400);
  // With the two times set back to the old ones, both pointers must give the same text, which
  // compares all the other written fields at once.
  renewed.IssuedAt = old.IssuedAt;
  renewed.ExpiresAt = old.ExpiresAt;
  EXPECT_EQ(signer::pointerText(renewed).value, signer::pointerText(old).value);
  before.erase("stable/latest.json");
  before.erase("stable/latest.sig");
  for (const auto& [path, bytes] : before) EXPECT_EQ(after.at(path), bytes) << path;

  // Refusals: no pointer, another key, a release that changed under the pointer.
  EXPECT_NE(signerRun({"refresh", key, site, "beta"}).err.find("has no pointer"), std::string::npos);
  EXPECT_NE(signerRun({"refresh", otherKey, site, "stable"}).err.find("is not signed by this key"), std::string::npos);
  // Comes last because it spoils the published release. The added space keeps the JSON valid but
  // changes its SHA-256, which no longer matches the one in the pointer.
  writeText(site + "/stable/2/manifest.json", readText(site + "/stable/2/manifest.json") + " ");
  const run changed = signerRun({"refresh", key, site, "stable"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("is not the manifest the pointer names"), std::string::npos) << changed.err;
}

// A bridging release gets a pointer of its own, signed like the channel's and made to
// last, and every pointer after it lists it, through later releases and refreshes.
TEST_F(PublishTest, ABridgeHasAPointerOfItsOwnThatEveryLaterPointerLists) {
  ASSERT_EQ(signerRun(publishWords(release(1))).status, 0);
  EXPECT_TRUE(pointerIn(site + "/stable").Bridges.empty());
  EXPECT_EQ(readText(site + "/stable/latest.json").find("bridges"), std::string::npos) << "no member without a bridge";

  const run bridged = signerRun(publishWords(release(2), "stable", {"--bridge"}));
  ASSERT_EQ(bridged.status, 0) << bridged.err;
  EXPECT_NE(bridged.out.find("installs below sequence 2 that trust key " + builtInKey().KeyID + " take this release first"),
            std::string::npos)
      << bridged.out;
  const std::string bridgeText = readText(site + "/stable/bridges/2.json");
  EXPECT_FALSE(verifySignature(bridgeText, readText(site + "/stable/bridges/2.sig"), builtInKey()));
  const releasePointer bridge = parsePointer(bridgeText).value;
  EXPECT_FALSE(validatePointer(bridge));
  EXPECT_EQ(bridge.Sequence, 2);
  EXPECT_EQ(bridge.Manifest, "2/manifest.json");
  EXPECT_EQ(bridge.ManifestSHA256, pointerIn(site + "/stable").ManifestSHA256);
  EXPECT_EQ(parseUtcTime(bridge.ExpiresAt).value.unixSeconds - parseUtcTime(bridge.IssuedAt).value.unixSeconds,
            3650 * 86400);

  ASSERT_EQ(signerRun(publishWords(release(3))).status, 0);
  ASSERT_EQ(signerRun({"refresh", key, site, "stable"}).status, 0);
  const releasePointer latest = pointerIn(site + "/stable");
  EXPECT_EQ(latest.Sequence, 3);
  ASSERT_EQ(latest.Bridges.size(), 1u);
  EXPECT_EQ(latest.Bridges[0].Sequence, 2);
  EXPECT_EQ(latest.Bridges[0].KeyID, builtInKey().KeyID);
  EXPECT_FALSE(fileExists(site + "/stable/bridges/3.json"));

  // A second bridge joins the list behind the first.
  ASSERT_EQ(signerRun(publishWords(release(4), "stable", {"--bridge"})).status, 0);
  const releasePointer twice = pointerIn(site + "/stable");
  ASSERT_EQ(twice.Bridges.size(), 2u);
  EXPECT_EQ(twice.Bridges[1].Sequence, 4);
  EXPECT_EQ(signerRun({"refresh", "--bridge", key, site, "stable"}).status, 2) << "only a release is a bridge";
}

TEST(PublishLifetime, WholeNumbersOfSecondsMinutesHoursOrDays) {
  // Each unit is multiplied out, such as 90 * 60 = 5400 for "90m". The last entry is the upper
  // limit itself, ten years of 365 days: 3650 * 86400 = 315360000.
  const std::pair<const char*, std::int64_t> accepted[] = {
      {"1s", 1}, {"90m", 5400}, {"36h", 129600}, {"14d", 1209600}, {"3650d", 315360000}};
  for (const auto& [text, seconds] : accepted) {
    auto parsed = signer::parseLifetimeSeconds(text);
    EXPECT_TRUE(parsed) << text;
    EXPECT_EQ(parsed.value, seconds) << text;
  }
  // Refused are a missing number or unit, zero, signs, fractions, an upper-case or unknown unit,
  // and anything over the limit, beginning with 3651 days, one day past the longest accepted
  // value.
  for (const char* text : {"", "d", "0s", "14", "14D", "1.5d", "-1d", "+1d", "1w", "3651d", "999999999999d"}) {
    EXPECT_FALSE(signer::parseLifetimeSeconds(text)) << text;
  }
}

}  // namespace
}  // namespace updater::tools_test
