// update_signer publish and refresh on real folders: the site they write, and every
// refusal, after which the site is exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scratch.h"
#include "signer_run.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/patch_decoder.h"
#include "trust/patch_list.h"
#include "trust/release_pointer.h"
#include "trust/signature.h"
#include "update_signer/command_words.h"
#include "update_signer/key_file.h"
#include "update_signer/patch_codec.h"
#include "update_signer/pointer_writer.h"
#include "update_signer/publish.h"
#include "update_signer/release_patches.h"
#include "update_signer/signature_writer.h"

namespace updater::tools_test {
namespace {

namespace fs = std::filesystem;

// Every file below `folder` with its bytes.
std::map<std::string, std::string> treeOf(const std::string& folder) {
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
  return parsePointer(readText(platform::joinPath({channelDir, "latest.json"}))).value;
}

class PublishTest : public ::testing::Test {
 protected:
  scratchDir dir;
  const std::string key = platform::joinPath({programDirectory(), "development_private_key.TESTS_AND_DEMO_ONLY.json"});
  const std::string otherKey = dir / "other_key.json";
  const std::string site = dir / "site";

  void SetUp() override {
    // A second key from a fixed seed: no waiting for the system's randomness.
    auto other = signer::keyFromSeed(std::string(32, '\x42'));
    ASSERT_TRUE(other) << other.err.message;
    ASSERT_FALSE(signer::writeKeyFile(otherKey, other.value));
  }

  // What a release's file holds: by default a line naming the sequence and the file.
  using fileContent = std::function<std::string(int sequence, std::string_view name)>;

  // Release "<sequence>.0": its four files in "r<sequence>/", the manifest made for
  // `manifestKey` and signed with it. Returns the folder.
  std::string release(int sequence, const std::string& manifestKey = "", const fileContent& content = {}) {
    const std::string folder = dir / std::string("r").append(std::to_string(sequence));
    EXPECT_FALSE(platform::makeDirectories(folder, 0755));
    for (std::string_view name : requiredTargets) {
      writeText(
          platform::joinPath({folder, name}),
          content ? content(sequence, name) : "sequence " + std::to_string(sequence) + " of " + std::string(name));
    }
    const std::string& signingKey = manifestKey.empty() ? key : manifestKey;
    const std::string manifest = platform::joinPath({folder, "manifest.json"});
    EXPECT_EQ(signerRun({"manifest", "--key-file", signingKey, std::to_string(sequence) + ".0",
                         std::to_string(sequence), folder, manifest})
                  .status,
              0);
    EXPECT_EQ(signerRun({"sign", signingKey, manifest, platform::joinPath({folder, "manifest.sig"})}).status,
              signer::kExitOk);
    return folder;
  }

  std::vector<std::string> publishWords(const std::string& folder, const std::string& channel = "stable",
                                        std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"publish"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {key, platform::joinPath({folder, "manifest.json"}),
                               platform::joinPath({folder, "manifest.sig"}), folder, site, channel});
    return words;
  }
};

TEST_F(PublishTest, APublishedReleaseLiesInItsSequenceFolderAndTheSignedPointerNamesIt) {
  const std::string first = release(3);
  const run published = signerRun(publishWords(first));
  ASSERT_EQ(published.status, signer::kExitOk) << published.err;

  const std::string manifestBytes = readText(first + "/manifest.json");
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
  const std::string listBytes = tree["stable/3/patches.json"];
  const std::string listSignature = tree["stable/3/patches.sig"];
  for (const char* path :
       {"stable/latest.json", "stable/latest.sig", "stable/3/patches.json", "stable/3/patches.sig"}) {
    tree.erase(path);
  }
  EXPECT_EQ(tree, expected);

  // The channel's first release has nothing to be patched from: an empty list, signed
  // with the same key and document as the manifest.
  auto list = readPatchList(listBytes);
  ASSERT_TRUE(list) << list.err.message;
  EXPECT_EQ(list.value.Sequence, 3);
  EXPECT_TRUE(list.value.Patches.empty());
  EXPECT_EQ(list.value.ManifestSHA256, crypto::lowerHexDigits(crypto::sha256(manifestBytes)));
  EXPECT_FALSE(verifySignature(listBytes, listSignature, builtInKey()));
  expected["stable/3/patches.json"] = listBytes;
  expected["stable/3/patches.sig"] = listSignature;

  // The pointer: signed with the same key and document as the manifest, valid for 14 days.
  EXPECT_FALSE(verifySignature(pointerBytes, signatureBytes, builtInKey()));
  auto pointer = parsePointer(pointerBytes);
  ASSERT_TRUE(pointer) << pointer.err.message;
  EXPECT_FALSE(validatePointer(pointer.value));
  EXPECT_EQ(pointer.value.PointerVersion, 1);
  EXPECT_EQ(pointer.value.Channel, "stable");
  EXPECT_EQ(pointer.value.Sequence, 3);
  EXPECT_EQ(pointer.value.Release, "3.0");
  EXPECT_EQ(pointer.value.Manifest, "3/manifest.json");
  EXPECT_EQ(pointer.value.ManifestSHA256, crypto::lowerHexDigits(crypto::sha256(manifestBytes)));
  EXPECT_EQ(
      parseUtcTime(pointer.value.ExpiresAt).value.unixSeconds - parseUtcTime(pointer.value.IssuedAt).value.unixSeconds,
      14 * 86400);
  EXPECT_EQ(pointerBytes.find("\r"), std::string::npos);
  EXPECT_EQ(pointerBytes.back(), '\n');

  // The next release moves the pointer; the earlier folder stays as it was.
  const run next = signerRun(publishWords(release(4), "stable", {"--expires-in", "36h"}));
  ASSERT_EQ(next.status, signer::kExitOk) << next.err;
  const std::map<std::string, std::string> after = treeOf(site);
  for (const auto& [path, bytes] : expected) EXPECT_EQ(after.at(path), bytes) << path;
  const releasePointer moved = pointerIn(site + "/stable");
  EXPECT_EQ(moved.Sequence, 4);
  EXPECT_EQ(parseUtcTime(moved.ExpiresAt).value.unixSeconds - parseUtcTime(moved.IssuedAt).value.unixSeconds,
            36 * 3600);
}

TEST_F(PublishTest, APublicationCutShortBeforeItsPointerIsCompletedByTheSameCommand) {
  const std::string folder = release(5);
  // What a publication that stopped after its first file leaves.
  ASSERT_FALSE(platform::makeDirectories(site + "/stable/5/files", 0755));
  writeText(site + "/stable/5/files/qel_vyn_launcher.exe", readText(folder + "/qel_vyn_launcher.exe"));
  const run published = signerRun(publishWords(folder));
  ASSERT_EQ(published.status, signer::kExitOk) << published.err;
  EXPECT_EQ(pointerIn(site + "/stable").Sequence, 5);
  // The four files, the manifest and the patch list with their signatures, the pointer.
  EXPECT_EQ(treeOf(site).size(), 10u);
}

TEST_F(PublishTest, EveryRefusalLeavesTheSiteAsItWas) {
  ASSERT_EQ(signerRun(publishWords(release(5))).status, signer::kExitOk);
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
       signer::kExitFailed, "its security key_id is \""},
      {"a signature by another key",
       [&] {
         const std::string folder = release(8);
         auto other = signer::loadKeyFile(otherKey);
         writeText(folder + "/manifest.sig",
                   signer::signatureDocument(other.value, readText(folder + "/manifest.json")).value);
         return publishWords(folder);
       },
       signer::kExitFailed, "is not this key's"},
      {"a manifest changed after signing",
       [&] {
         const std::string folder = release(9);
         writeText(folder + "/manifest.json", readText(folder + "/manifest.json") + "\n");
         return publishWords(folder);
       },
       signer::kExitFailed, "is not a valid signature of"},
      {"a release file that is not the manifest's",
       [&] {
         const std::string folder = release(10);
         writeText(folder + "/vyninjector.exe", "something else");
         return publishWords(folder);
       },
       signer::kExitFailed, "does not have the size and SHA-256"},
      {"the channel's current sequence again", [&] { return publishWords(dir / "r5"); }, signer::kExitFailed,
       "the channel \"stable\" is at sequence 5 already"},
      {"an older sequence", [&] { return publishWords(release(4)); }, signer::kExitFailed, "is at sequence 5 already"},
      {"a published sequence that holds other bytes",
       [&] {
         // Sequence 6 was begun with other files (its pointer never written).
         (void)platform::makeDirectories(site + "/stable/6/files", 0755);
         writeText(site + "/stable/6/files/vyninjector.exe", "an earlier attempt");
         return publishWords(next);
       },
       signer::kExitFailed, "is already published in"},
      {"a channel whose pointer another key signed",
       [&] {
         (void)platform::makeDirectories(site + "/other", 0755);
         auto other = signer::loadKeyFile(otherKey);
         const std::string text = readText(site + "/stable/latest.json");
         writeText(site + "/other/latest.json", text);
         writeText(site + "/other/latest.sig", signer::signatureDocument(other.value, text).value);
         return publishWords(next, "other");
       },
       signer::kExitFailed, "is not signed by this key (signature key id mismatch: signed by key "},
      {"an empty channel name", withChannel(""), signer::kExitUsage, "plain folder name"},
      {"a channel that climbs", withChannel(".."), signer::kExitUsage, "plain folder name"},
      {"a channel with a folder in it", withChannel("stable/x"), signer::kExitUsage, "plain folder name"},
      {"a channel with a backslash", withChannel("stable\\x"), signer::kExitUsage, "plain folder name"},
      {"a hidden channel", withChannel(".stable"), signer::kExitUsage, "plain folder name"},
      {"a channel named after a device", withChannel("con"), signer::kExitUsage, "plain folder name"},
      {"a channel ending in a dot", withChannel("stable."), signer::kExitUsage, "plain folder name"},
      {"a channel with a blank", withChannel("my channel"), signer::kExitUsage, "plain folder name"},
      {"a channel of 65 characters", withChannel(std::string(65, 'a')), signer::kExitUsage, "plain folder name"},
      {"no expiry",
       [&] {
         return publishWords(next, "stable", {"--expires-in", "0d"});
       },
       signer::kExitUsage, "--expires-in takes"},
      {"an expiry without a unit",
       [&] {
         return publishWords(next, "stable", {"--expires-in", "14"});
       },
       signer::kExitUsage, "--expires-in takes"},
      {"an expiry over ten years",
       [&] {
         return publishWords(next, "stable", {"--expires-in", "3651d"});
       },
       signer::kExitUsage, "--expires-in takes"},
      {"too few arguments",
       [&] {
         return std::vector<std::string>{"publish", key, site, "stable"};
       },
       signer::kExitUsage, "publish takes six arguments"},
      {"patches from more than 32 releases",
       [&] {
         return publishWords(next, "stable", {"--patches-from", "33"});
       },
       signer::kExitUsage, "--patches-from takes a whole number from 0 to 32"},
      {"patches from a negative count",
       [&] {
         return publishWords(next, "stable", {"--patches-from", "-1"});
       },
       signer::kExitUsage, "--patches-from takes"},
      {"patches from no number",
       [&] {
         return publishWords(next, "stable", {"--patches-from", "three"});
       },
       signer::kExitUsage, "--patches-from takes"},
      {"patches from an empty count",
       [&] {
         return publishWords(next, "stable", {"--patches-from", ""});
       },
       signer::kExitUsage, "--patches-from takes"},
      {"patches from nothing given",
       [&] {
         return std::vector<std::string>{"publish", "--patches-from"};
       },
       signer::kExitUsage, "--patches-from needs a value"},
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
  ASSERT_EQ(signerRun(publishWords(release(2), "stable", {"--expires-in", "1h"})).status, signer::kExitOk);
  std::map<std::string, std::string> before = treeOf(site);
  const releasePointer old = pointerIn(site + "/stable");

  const run refreshed = signerRun({"refresh", "--expires-in", "30d", key, site, "stable"});
  ASSERT_EQ(refreshed.status, signer::kExitOk) << refreshed.err;
  const std::map<std::string, std::string> after = treeOf(site);
  EXPECT_FALSE(verifySignature(after.at("stable/latest.json"), after.at("stable/latest.sig"), builtInKey()));
  releasePointer renewed = pointerIn(site + "/stable");
  EXPECT_EQ(parseUtcTime(renewed.ExpiresAt).value.unixSeconds - parseUtcTime(renewed.IssuedAt).value.unixSeconds,
            30 * 86400);
  renewed.IssuedAt = old.IssuedAt;
  renewed.ExpiresAt = old.ExpiresAt;
  EXPECT_EQ(signer::pointerText(renewed).value, signer::pointerText(old).value);
  before.erase("stable/latest.json");
  before.erase("stable/latest.sig");
  for (const auto& [path, bytes] : before) EXPECT_EQ(after.at(path), bytes) << path;

  // Refusals: no pointer, another key, a release that changed under the pointer.
  EXPECT_NE(signerRun({"refresh", key, site, "beta"}).err.find("has no pointer"), std::string::npos);
  EXPECT_NE(signerRun({"refresh", otherKey, site, "stable"}).err.find("is not signed by this key"), std::string::npos);
  writeText(site + "/stable/2/manifest.json", readText(site + "/stable/2/manifest.json") + " ");
  const run changed = signerRun({"refresh", key, site, "stable"});
  EXPECT_EQ(changed.status, signer::kExitFailed);
  EXPECT_NE(changed.err.find("is not the manifest the pointer names"), std::string::npos) << changed.err;
}

// A bridging release gets a pointer of its own, signed like the channel's and made to
// last, and every pointer after it lists it, through later releases and refreshes.
TEST_F(PublishTest, ABridgeHasAPointerOfItsOwnThatEveryLaterPointerLists) {
  ASSERT_EQ(signerRun(publishWords(release(1))).status, signer::kExitOk);
  EXPECT_TRUE(pointerIn(site + "/stable").Bridges.empty());
  EXPECT_EQ(readText(site + "/stable/latest.json").find("bridges"), std::string::npos) << "no member without a bridge";

  const run bridged = signerRun(publishWords(release(2), "stable", {"--bridge"}));
  ASSERT_EQ(bridged.status, signer::kExitOk) << bridged.err;
  EXPECT_NE(
      bridged.out.find("installs below sequence 2 that trust key " + builtInKey().KeyID + " take this release first"),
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

  ASSERT_EQ(signerRun(publishWords(release(3))).status, signer::kExitOk);
  ASSERT_EQ(signerRun({"refresh", key, site, "stable"}).status, signer::kExitOk);
  const releasePointer latest = pointerIn(site + "/stable");
  EXPECT_EQ(latest.Sequence, 3);
  ASSERT_EQ(latest.Bridges.size(), 1u);
  EXPECT_EQ(latest.Bridges[0].Sequence, 2);
  EXPECT_EQ(latest.Bridges[0].KeyID, builtInKey().KeyID);
  EXPECT_FALSE(fileExists(site + "/stable/bridges/3.json"));

  // A second bridge joins the list behind the first.
  ASSERT_EQ(signerRun(publishWords(release(4), "stable", {"--bridge"})).status, signer::kExitOk);
  const releasePointer twice = pointerIn(site + "/stable");
  ASSERT_EQ(twice.Bridges.size(), 2u);
  EXPECT_EQ(twice.Bridges[1].Sequence, 4);
  EXPECT_EQ(signerRun({"refresh", "--bridge", key, site, "stable"}).status, signer::kExitUsage)
      << "only a release is a bridge";
}

// A file of `size` bytes that no compressor can shrink, the same for the same seed.
std::string noise(std::uint32_t seed, std::size_t size) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFFu);
  return bytes;
}

constexpr std::size_t kEvolvingSize = 64 * 1024;

// Releases as they usually come: the launcher and the core change in a few places each
// time (keeping their size), the injector is rebuilt from scratch every time (nothing
// of an earlier one helps), and the updater never changes.
std::string evolvingFile(int sequence, std::string_view name) {
  const std::string file(name);
  if (file == "qel_vyn_updater.exe") return noise(7, 16 * 1024);
  if (file == "vyninjector.exe") return noise(1000 + static_cast<std::uint32_t>(sequence), 32 * 1024);
  std::string bytes = noise(file == "qel_vyn_core.exe" ? 2 : 3, kEvolvingSize);
  for (int s = 1; s <= sequence; ++s) {
    const std::string mark = "release " + std::to_string(s) + " of " + file;
    bytes.replace(static_cast<std::size_t>(s) * 4099 % (kEvolvingSize - 64), mark.size(), mark);
  }
  return bytes;
}

std::string digestOf(std::string_view bytes) { return crypto::lowerHexDigits(crypto::sha256(bytes)); }

// The paths of a tree's patch files.
std::set<std::string> patchFilesOf(const std::map<std::string, std::string>& tree) {
  std::set<std::string> paths;
  for (const auto& [path, bytes] : tree) {
    if (path.rfind("patches/", 0) == 0) paths.insert(path);
  }
  return paths;
}

class PublishPatchesTest : public PublishTest {
 protected:
  // The folder of evolving release `sequence`, made once.
  std::string evolvingRelease(int sequence) {
    if (made_.insert(sequence).second) return release(sequence, "", evolvingFile);
    return dir / std::string("r").append(std::to_string(sequence));
  }

  run publish(int sequence, const std::string& channel = "stable", std::vector<std::string> options = {}) {
    return signerRun(publishWords(evolvingRelease(sequence), channel, std::move(options)));
  }

  void publishAll(int first, int last, const std::string& channel, std::vector<std::string> options = {}) {
    for (int sequence = first; sequence <= last; ++sequence) {
      const run published = publish(sequence, channel, options);
      ASSERT_EQ(published.status, signer::kExitOk) << published.err;
    }
  }

  patchList listIn(const std::string& releaseDir) {
    auto list = readPatchList(readText(releaseDir + "/patches.json"));
    EXPECT_TRUE(list) << list.err.message;
    return list.value;
  }

 private:
  std::set<int> made_;
};

TEST_F(PublishPatchesTest, PatchesFromTheLastReleasesAreProvenListedAndSigned) {
  publishAll(1, 4, "stable");
  const run published = publish(5);
  ASSERT_EQ(published.status, signer::kExitOk) << published.err;
  EXPECT_EQ(published.err.find("warning"), std::string::npos) << published.err;

  const std::string releaseDir = site + "/stable/5";
  const std::map<std::string, std::string> tree = treeOf(releaseDir);
  // From the last three releases (not from the first), for the two files that changed a
  // little; none for the unchanged updater, none for the injector that does not pay.
  std::set<std::string> expected;
  for (int from : {4, 3, 2}) {
    for (const char* file : {"qel_vyn_launcher.exe", "qel_vyn_core.exe"}) expected.insert(patchPath(from, file));
  }
  EXPECT_EQ(patchFilesOf(tree), expected);
  EXPECT_NE(published.out.find("no patch from sequence 4 for vyninjector.exe: its "), std::string::npos)
      << published.out;
  EXPECT_NE(published.out.find(" % below the "), std::string::npos) << published.out;
  EXPECT_EQ(published.out.find("for qel_vyn_updater.exe"), std::string::npos) << published.out;
  EXPECT_NE(published.out.find("patches.json and patches.sig: 6 patches"), std::string::npos) << published.out;

  // The list belongs to the release and tells the truth about every patch.
  const std::string manifestBytes = tree.at("manifest.json");
  const patchList list = listIn(releaseDir);
  EXPECT_FALSE(checkPatchListFor(list, parseManifest(manifestBytes).value, digestOf(manifestBytes)));
  ASSERT_EQ(list.Patches.size(), 6u);
  for (const patchEntry& e : list.Patches) {
    SCOPED_TRACE(patchPath(e.FromSequence, e.File));
    const std::string old = readText(site + "/stable/" + std::to_string(e.FromSequence) + "/files/" + e.File);
    const std::string patch = tree.at(patchPath(e.FromSequence, e.File));
    const std::string result = tree.at("files/" + e.File);
    EXPECT_EQ(e.SourceSHA256, digestOf(old));
    EXPECT_EQ(e.SourceSize, static_cast<std::int64_t>(old.size()));
    EXPECT_EQ(e.PatchSHA256, digestOf(patch));
    EXPECT_EQ(e.PatchSize, static_cast<std::int64_t>(patch.size()));
    EXPECT_EQ(e.ResultSHA256, digestOf(result));
    EXPECT_EQ(e.ResultSize, static_cast<std::int64_t>(result.size()));
    auto decoded = decodePatchToMemory(old, patch, e.ResultSize);
    ASSERT_TRUE(decoded) << decoded.err.message;
    EXPECT_TRUE(decoded.value == result);
    // A few changed places: the patch is a small part of the file.
    EXPECT_LT(patch.size() * 20, result.size());
  }

  // Signed with the manifest's key and document; the signer verifies it as a manifest.
  EXPECT_FALSE(verifySignature(tree.at("patches.json"), tree.at("patches.sig"), builtInKey()));
  const run verified = signerRun({"verify", key, releaseDir + "/patches.json", releaseDir + "/patches.sig"});
  EXPECT_EQ(verified.status, signer::kExitOk) << verified.err;
  EXPECT_EQ(verified.out, "signature OK\n");
}

TEST_F(PublishPatchesTest, HowManyEarlierReleasesPatchesComeFromIsAnOption) {
  const struct {
    const char* count;
    std::set<std::int32_t> from;  // the sequences patched from; none at all for 0
  } cases[] = {{"0", {}}, {"1", {4}}, {"2", {4, 3}}, {"32", {4, 3, 2, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string channel = std::string("count") + c.count;
    publishAll(1, 4, channel, {"--patches-from", "0"});
    const run published = publish(5, channel, {"--patches-from", c.count});
    ASSERT_EQ(published.status, signer::kExitOk) << published.err;
    const std::string releaseDir = site + "/" + channel + "/5";
    if (c.from.empty()) {
      // No patches and no list: a launcher fetches whole files, as before patches.
      for (const auto& [path, bytes] : treeOf(site + "/" + channel)) {
        EXPECT_EQ(path.find("patches"), std::string::npos) << path;
      }
      continue;
    }
    std::set<std::int32_t> from;
    for (const patchEntry& e : listIn(releaseDir).Patches) from.insert(e.FromSequence);
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(patchFilesOf(treeOf(releaseDir)).size(), 2 * c.from.size());
  }
}

// What a test makes of each patch before publish proves it (setPatchTamperingForTests).
void cutInHalf(std::string& patch) { patch.resize(patch.size() / 2); }
void changeAByte(std::string& patch) { patch[patch.size() / 2] = static_cast<char>(patch[patch.size() / 2] ^ 0x5A); }
void appendBytes(std::string& patch) { patch += "more"; }
void frameOfOtherBytes(std::string& patch) { patch = signer::compressAlone(std::string(kEvolvingSize, 'x')).value; }
void frameOfMoreBytes(std::string& patch) {
  patch = signer::compressAlone(std::string(kEvolvingSize + 1000, 'x')).value;
}
void frameOfOneMoreByte(std::string& patch) {
  patch = signer::compressAlone(std::string(kEvolvingSize + 1, 'x')).value;
}
void frameOfFewerBytes(std::string& patch) { patch = signer::compressAlone(std::string(kEvolvingSize - 1, 'x')).value; }
void twoFrames(std::string& patch) { patch += signer::compressAlone("x").value; }
void notZstd(std::string& patch) { patch.assign(patch.size(), 'z'); }

struct tamperingGuard {
  explicit tamperingGuard(signer::patchTampering tampering) { signer::setPatchTamperingForTests(tampering); }
  ~tamperingGuard() { signer::setPatchTamperingForTests(nullptr); }
  tamperingGuard(const tamperingGuard&) = delete;
  tamperingGuard& operator=(const tamperingGuard&) = delete;
};

// zstd does not make a wrong patch on request: a test seam changes each patch between
// making and proving it, as a fault in the compressor or in memory would.
TEST_F(PublishPatchesTest, APatchThatDoesNotGiveItsFileIsRefused) {
  const struct {
    const char* what;
    signer::patchTampering tampering;
    const char* why;
  } cases[] = {
      {"cut in half", cutInHalf, "the patch ends before its frame does"},
      {"a byte changed", changeAByte, "("},
      {"bytes after the frame", appendBytes, "the patch holds bytes after its frame"},
      {"a frame of other bytes of the same size", frameOfOtherBytes, "(other bytes)"},
      {"a frame of more bytes", frameOfMoreBytes, "the patch decodes to more than 65536 bytes"},
      {"a frame of one byte more", frameOfOneMoreByte, "the patch decodes to 65537 bytes, not 65536"},
      {"a frame of fewer bytes", frameOfFewerBytes, "the patch decodes to 65535 bytes, not 65536"},
      {"a second frame", twoFrames, "the patch holds bytes after its frame"},
      {"not zstd at all", notZstd, "the patch does not decode: "},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string channel = "tampered" + std::to_string(number++);
    publishAll(1, 1, channel);
    run published;
    {
      const tamperingGuard guard(c.tampering);
      published = publish(2, channel);
    }
    // The release is published with whole files only, and says why.
    ASSERT_EQ(published.status, signer::kExitOk) << published.err;
    for (const char* file : {"qel_vyn_launcher.exe", "qel_vyn_core.exe"}) {
      const std::string warning = std::string("update_signer: warning: the patch from sequence 1 for ") + file +
                                  ": refused: decoded from the old file it does not give the new one (";
      EXPECT_NE(published.err.find(warning), std::string::npos) << published.err;
    }
    EXPECT_NE(published.err.find(c.why), std::string::npos) << published.err;
    EXPECT_NE(published.err.find("); it is not published"), std::string::npos) << published.err;
    const std::string releaseDir = site + "/" + channel + "/2";
    EXPECT_TRUE(patchFilesOf(treeOf(releaseDir)).empty());
    EXPECT_TRUE(listIn(releaseDir).Patches.empty());
    EXPECT_EQ(pointerIn(site + "/" + channel).Sequence, 2);
  }
  // Untouched, the same release is patched.
  publishAll(1, 1, "untouched");
  ASSERT_EQ(publish(2, "untouched").status, signer::kExitOk);
  EXPECT_EQ(listIn(site + "/untouched/2").Patches.size(), 2u);
}

TEST_F(PublishPatchesTest, APublicationCutShortAfterItsPatchesIsCompletedAndNeverChangesThem) {
  publishAll(1, 1, "stable");
  const std::string pointerBefore = readText(site + "/stable/latest.json");
  const std::string signatureBefore = readText(site + "/stable/latest.sig");
  const auto pointAtTheFirstRelease = [&] {
    writeText(site + "/stable/latest.json", pointerBefore);
    writeText(site + "/stable/latest.sig", signatureBefore);
  };
  ASSERT_EQ(publish(2).status, signer::kExitOk);
  const std::map<std::string, std::string> published = treeOf(site + "/stable/2");
  ASSERT_EQ(patchFilesOf(published).size(), 2u);

  // Cut short before its pointer: the same command completes it with the same bytes.
  pointAtTheFirstRelease();
  const run again = publish(2);
  ASSERT_EQ(again.status, signer::kExitOk) << again.err;
  EXPECT_EQ(treeOf(site + "/stable/2"), published);
  EXPECT_EQ(pointerIn(site + "/stable").Sequence, 2);

  // A patch or a patch list that is there with other bytes is never replaced.
  for (const std::string& path :
       {patchPath(1, "qel_vyn_core.exe"), std::string("patches.json"), std::string("patches.sig")}) {
    SCOPED_TRACE(path);
    pointAtTheFirstRelease();
    writeText(site + "/stable/2/" + path, "other bytes");
    const std::map<std::string, std::string> before = treeOf(site);
    const run refused = publish(2);
    EXPECT_EQ(refused.status, signer::kExitFailed);
    EXPECT_NE(refused.err.find("is already published in"), std::string::npos) << refused.err;
    // The message names the path with the system's separators.
    EXPECT_NE(refused.err.find(path.substr(path.rfind('/') + 1) + " differs"), std::string::npos) << refused.err;
    EXPECT_EQ(treeOf(site), before);
    writeText(site + "/stable/2/" + path, published.at(path));
  }
}

TEST_F(PublishPatchesTest, EarlierReleasesThatAreDamagedOrWereNeverCurrentGiveNoPatches) {
  publishAll(1, 2, "stable", {"--patches-from", "0"});
  const std::string pointer = readText(site + "/stable/latest.json");
  const std::string signature = readText(site + "/stable/latest.sig");
  // Sequence 3 was published completely but its pointer never written: no install has it.
  ASSERT_EQ(publish(3, "stable", {"--patches-from", "0"}).status, signer::kExitOk);
  writeText(site + "/stable/latest.json", pointer);
  writeText(site + "/stable/latest.sig", signature);
  // Sequence 2's core is not the one its manifest lists; sequence 1's manifest is damaged.
  writeText(site + "/stable/2/files/qel_vyn_core.exe", "damaged");
  writeText(site + "/stable/1/manifest.json", "{}");

  const run published = publish(4);
  ASSERT_EQ(published.status, signer::kExitOk) << published.err;
  EXPECT_NE(published.err.find("update_signer: warning: the patch from sequence 2 for qel_vyn_core.exe: "),
            std::string::npos)
      << published.err;
  EXPECT_NE(published.err.find("is not the file that its manifest lists"), std::string::npos) << published.err;
  EXPECT_NE(published.err.find("update_signer: warning: no patches from sequence 1: "), std::string::npos)
      << published.err;
  EXPECT_NE(published.err.find("unsupported manifest_version=0"), std::string::npos) << published.err;
  EXPECT_EQ(patchFilesOf(treeOf(site + "/stable/4")), std::set<std::string>{patchPath(2, "qel_vyn_launcher.exe")});
  const patchList list = listIn(site + "/stable/4");
  ASSERT_EQ(list.Patches.size(), 1u);
  EXPECT_EQ(list.Patches[0].FromSequence, 2);
}

TEST_F(PublishPatchesTest, ThePatchListIsVerifiedAsAManifestIs) {
  publishAll(1, 2, "stable");
  const std::string list = site + "/stable/2/patches.json";
  const std::string signature = site + "/stable/2/patches.sig";
  const run byKeyFile = signerRun({"verify", "--key-file", key, list, signature});
  EXPECT_EQ(byKeyFile.status, signer::kExitOk) << byKeyFile.err;
  EXPECT_EQ(byKeyFile.out, "signature OK: key " + builtInKey().KeyID + " (" + key + ")\n");

  auto other = signer::loadKeyFile(otherKey);
  ASSERT_TRUE(other) << other.err.message;
  const std::string listBytes = readText(list);
  const auto written = [&](const std::string& name, const std::string& bytes) {
    writeText(dir / name, bytes);
    return dir / name;
  };
  std::string version2 = listBytes;
  version2.replace(version2.find("\"patches_version\": 1"), 20, "\"patches_version\": 2");
  const struct {
    const char* what;
    std::vector<std::string> words;
    int status;
    const char* message;
  } cases[] = {
      {"a list changed after signing",
       {"verify", key, written("changed.json", listBytes + " "), signature},
       signer::kExitFailed,
       "signature rejected: launcher manifest signature verification FAILED"},
      {"a list signed by another key",
       {"verify", key, list, written("other.sig", signer::signatureDocument(other.value, listBytes).value)},
       signer::kExitFailed,
       "signature rejected: "},
      {"a signed list that launchers refuse",
       {"verify", key, written("v2.json", version2),
        written("v2.sig", signer::signatureDocument(signer::loadKeyFile(key).value, version2).value)},
       signer::kExitFailed,
       "patch list rejected: "},
      {"the list and its signature swapped",
       {"verify", key, signature, list},
       signer::kExitUsage,
       "is a signature document and "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const run verified = signerRun(c.words);
    EXPECT_EQ(verified.status, c.status);
    EXPECT_NE(verified.err.find(c.message), std::string::npos) << verified.err;
  }
  EXPECT_NE(signerRun({"verify", key, signature, list}).err.find(list + " a patch list"), std::string::npos);
  EXPECT_NE(signerRun({"verify", key, written("v2b.json", version2),
                       written("v2b.sig", signer::signatureDocument(signer::loadKeyFile(key).value, version2).value)})
                .err.find("unsupported patches_version=2"),
            std::string::npos);
}

TEST(PublishLifetime, WholeNumbersOfSecondsMinutesHoursOrDays) {
  const std::pair<const char*, std::int64_t> accepted[] = {
      {"1s", 1}, {"90m", 5400}, {"36h", 129600}, {"14d", 1209600}, {"3650d", 315360000}};
  for (const auto& [text, seconds] : accepted) {
    auto parsed = signer::parseLifetimeSeconds(text);
    EXPECT_TRUE(parsed) << text;
    EXPECT_EQ(parsed.value, seconds) << text;
  }
  for (const char* text : {"", "d", "0s", "14", "14D", "1.5d", "-1d", "+1d", "1w", "3651d", "999999999999d"}) {
    EXPECT_FALSE(signer::parseLifetimeSeconds(text)) << text;
  }
}

}  // namespace
}  // namespace updater::tools_test
