#include "e2e/fetch_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "launcher_fetch/update_check.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/child_process.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "trust/crypto.h"
#include "update_signer/commands.h"
#include "update_signer/key_file.h"
#include "update_signer/pointer_writer.h"
#include "update_signer/signature_writer.h"

namespace launcher_fetch::testing {

namespace platform = updater::platform;
using updater::testing::writeFile;

// Each file is 977 bytes longer than the one before, so a mix-up of two files also shows in their
// sizes. With 64 KiB they have 65536, 66513, 67490 and 68467 bytes, 268006 in all.
fileSet releaseFiles(int sequence, std::size_t kilobytes) {
  fileSet files;
  std::size_t index = 0;
  for (const auto name : {"qel_vyn_launcher.exe", "qel_vyn_core.exe", "vyninjector.exe", "qel_vyn_updater.exe"}) {
    std::string content = "release " + std::to_string(sequence) + " of " + name + "\n";
    // Bytes that differ along the file, so that a piece in the wrong place shows.
    for (std::size_t i = 0; content.size() < kilobytes * 1024 + index * 977; ++i) {
      // The step of 7 shares no factor with 26, so all the letters pass before the pattern
      // repeats. For sequence 2 it begins with c, then j.
      content.push_back(static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(sequence)) % 26));
    }
    files[name] = content;
    ++index;
  }
  return files;
}

std::string noiseBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string editedBytes(std::string base, std::uint32_t seed) {
  std::mt19937 random(seed);
  for (int change = 0; change < 4; ++change) {
    const std::size_t at = random() % (base.size() - 64);
    const std::string run = noiseBytes(8 + random() % 24, seed * 31 + static_cast<std::uint32_t>(change));
    base.replace(at, run.size(), run);
  }
  const std::size_t at = random() % base.size();
  base.insert(at, noiseBytes(16 + random() % 48, seed * 37));
  return base;
}

fileSet programLikeFiles(std::uint32_t seed) {
  return {
      {"qel_vyn_launcher.exe", noiseBytes(96 * 1024, seed)},
      {"qel_vyn_core.exe", noiseBytes(160 * 1024, seed + 1)},
      {"vyninjector.exe", noiseBytes(48 * 1024, seed + 2)},
      {"qel_vyn_updater.exe", noiseBytes(128 * 1024, seed + 3)},
  };
}

publisher::publisher(std::string workDir) : workDir_(std::move(workDir)) {
  (void)platform::makeDirectories(workDir_, 0755);
  keyFile_ = platform::joinPath({workDir_, "development_key.json"});
  auto key = updater::signer::keyFromSeed(updater::testing::developmentSeed());
  EXPECT_TRUE(key) << key.err.message;
  (void)platform::removePath(keyFile_);
  // An error object tests true when it holds a failure, so false means the key was written.
  EXPECT_FALSE(updater::signer::writeKeyFile(keyFile_, key.value));
}

publishedRelease publisher::publish(const std::string& site, const std::string& channel, int sequence, fileSet files,
                                    const std::vector<std::string>& options) {
  publishedRelease release;
  release.Release = std::to_string(sequence) + ".0";
  release.Sequence = sequence;
  release.Files = files.empty() ? releaseFiles(sequence) : std::move(files);
  const std::string folder = platform::joinPath({workDir_, "release-" + std::to_string(sequence)});
  (void)platform::removeTree(folder);
  for (const auto& [name, content] : release.Files) {
    writeFile(platform::joinPath({folder, name}), content);
    release.TotalBytes += static_cast<std::int64_t>(content.size());
  }
  const std::string manifest = platform::joinPath({folder, "manifest.json"});
  const std::string signature = platform::joinPath({folder, "manifest.sig"});
  std::string out;
  std::string err;
  EXPECT_EQ(
      updater::signer::runSigner(
          {"manifest", "--key-file", keyFile_, release.Release, std::to_string(sequence), folder, manifest}, out, err),
      0)
      << err;
  EXPECT_EQ(updater::signer::runSigner({"sign", keyFile_, manifest, signature}, out, err), 0) << err;
  std::vector<std::string> words = {"publish"};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), {keyFile_, manifest, signature, folder, site, channel});
  EXPECT_EQ(updater::signer::runSigner(words, out, err), 0) << err;
  return release;
}

void writeSignedPointer(const std::string& channelDir, const updater::releasePointer& pointer, bool withAnotherKey) {
  auto key = withAnotherKey ? updater::signer::generateSigningKey()
                            : updater::signer::keyFromSeed(updater::testing::developmentSeed());
  ASSERT_TRUE(key) << key.err.message;
  ASSERT_FALSE(updater::signer::writeSignedPointer(channelDir, key.value, pointer));
}

// Signs the text as it stands without parsing it, so a test can serve a validly signed pointer of
// a format the pointer writer does not produce.
void writeSignedText(const std::string& channelDir, const std::string& text, bool withAnotherKey) {
  auto key = withAnotherKey ? updater::signer::generateSigningKey()
                            : updater::signer::keyFromSeed(updater::testing::developmentSeed());
  ASSERT_TRUE(key) << key.err.message;
  auto signature = updater::signer::signatureDocument(key.value, text);
  ASSERT_TRUE(signature) << signature.err.message;
  writeFile(platform::joinPath({channelDir, "latest.json"}), text);
  writeFile(platform::joinPath({channelDir, "latest.sig"}), signature.value);
}

updater::releasePointer readPointer(const std::string& channelDir) {
  auto bytes = platform::readWholeFile(platform::joinPath({channelDir, "latest.json"}));
  EXPECT_TRUE(bytes) << bytes.err.message;
  return updater::parsePointer(bytes.value).value;
}

std::string writeInstall(const std::string& dir, const fileSet& files) {
  for (const auto& [name, content] : files) writeFile(platform::joinPath({dir, name}), content);
  return dir;
}

std::set<std::string> filesBelow(const std::string& folder) {
  std::set<std::string> found;
  std::error_code failure;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(folder), failure)) {
    if (entry.is_regular_file()) {
      found.insert(std::filesystem::relative(entry.path(), std::filesystem::path(folder)).generic_string());
    }
  }
  return found;
}

std::set<std::string> completeStage() {
  return {"files/qel_vyn_core.exe",
          "files/qel_vyn_launcher.exe",
          "files/qel_vyn_updater.exe",
          "files/vyninjector.exe",
          "manifest.json",
          "manifest.sig"};
}

verifyRun verifyOnly(const std::string& stage) {
  const auto run = updater::testing::runChild(
      updater::testing::programPath("qel_vyn_updater"),
      {"-verify-only", "-stage", stage, "-manifest", stage + "/manifest.json", "-sig", stage + "/manifest.sig"},
      platform::joinPath({stage, ".."}));
  return {run.exitCode, run.standardOutput};
}

transportOptions quickOptions() {
  transportOptions options;
  options.ConnectTimeout = std::chrono::seconds(5);
  options.StallTimeout = std::chrono::milliseconds(500);
  return options;
}

std::string utcFromNow(std::int64_t seconds) {
  platform::wallTime moment = platform::wallClockNow();
  moment.nanoseconds = 0;
  moment.unixSeconds += seconds;
  return updater::formatUtcTime(moment);
}

void sign(const std::vector<std::string>& words) {
  std::string out;
  std::string err;
  EXPECT_EQ(updater::signer::runSigner(words, out, err), 0) << words.front() << ": " << err << out;
}

std::string idFor(int n) {
  return updater::crypto::lowerHexDigits(updater::crypto::sha256("install " + std::to_string(n))).substr(0, 32);
}

int bucketOf(const std::string& salt, const std::string& id) {
  auto bucket = rolloutBucket(salt, id);
  EXPECT_TRUE(bucket) << bucket.err.message;
  return bucket.value;
}

std::vector<std::string> idsInBuckets(const std::string& salt, int low, int high, std::size_t count) {
  std::vector<std::string> ids;
  for (int n = 0; n < 100000 && ids.size() < count; ++n) {
    const int bucket = bucketOf(salt, idFor(n));
    if (bucket >= low && bucket < high) ids.push_back(idFor(n));
  }
  EXPECT_EQ(ids.size(), count) << "too few ids in buckets " << low << " to " << high;
  ids.resize(count, std::string(32, '0'));
  return ids;
}

}  // namespace launcher_fetch::testing
