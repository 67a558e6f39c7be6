// Releases for the fetch tests: made, signed and published with the signer's own
// commands, and a few ways to read and bend what a test serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher_client/exit_status.h"
#include "launcher_fetch/transport_options.h"
#include "trust/release_pointer.h"

namespace launcher_fetch::testing {

namespace exit_status = launcher_client::exit_status;

using fileSet = std::map<std::string, std::string>;

// The four launcher files of a test release, each with content and a size of its own
// (about `kilobytes` KiB each), different for every sequence.
fileSet releaseFiles(int sequence, std::size_t kilobytes = 64);

// Bytes that compress as little as a program's code does, the same for the same seed.
std::string noiseBytes(std::size_t size, std::uint32_t seed);
// `base` as a small change to a program's sources leaves it: a few runs of bytes changed
// along it and a few bytes inserted, which shift everything after them (`seed` picks
// where and what).
std::string editedBytes(std::string base, std::uint32_t seed);
// Four launcher files of such bytes (48 to 160 KiB), the same for the same seed.
fileSet programLikeFiles(std::uint32_t seed);

struct publishedRelease {
  std::string Release;
  std::int32_t Sequence = 0;
  fileSet Files;
  std::int64_t TotalBytes = 0;
};

// A scratch folder that holds the development key file and the releases made in it.
class publisher {
 public:
  explicit publisher(std::string workDir);
  const std::string& keyFile() const { return keyFile_; }
  // Makes release "<sequence>.0" of `files` (releaseFiles(sequence) when empty), signs it
  // and publishes it with `update_signer publish` into `site` under `channel`. The
  // signer's output is the failure message when it refuses.
  publishedRelease publish(const std::string& site, const std::string& channel, int sequence, fileSet files = {},
                           const std::vector<std::string>& options = {});

 private:
  std::string workDir_;
  std::string keyFile_;
};

// Writes a pointer signed with the development key, or with a new key of its own.
void writeSignedPointer(const std::string& channelDir, const updater::releasePointer& pointer,
                        bool withAnotherKey = false);
// The same for any text, a pointer or not.
void writeSignedText(const std::string& channelDir, const std::string& text, bool withAnotherKey = false);
updater::releasePointer readPointer(const std::string& channelDir);

// An install that holds `files` under their names in `dir`, which it gives back.
std::string writeInstall(const std::string& dir, const fileSet& files);

// Every file below `folder`, as paths relative to it with "/".
std::set<std::string> filesBelow(const std::string& folder);
// What a complete stage holds, and nothing more.
std::set<std::string> completeStage();

struct verifyRun {
  int status = -1;
  std::string output;
};
// The updater's -verify-only run on a stage that holds its manifest and signature.
verifyRun verifyOnly(const std::string& stage);

// Time-outs short enough for tests that wait for one on purpose.
transportOptions quickOptions();

// The text form of a moment `seconds` from now (negative: in the past).
std::string utcFromNow(std::int64_t seconds);

// Runs the signer's command in this process, as the key holder runs it; a failure fails
// the test with what the signer said.
void sign(const std::vector<std::string>& words);

// An install id of the test's own for install `n`: the same in every run.
std::string idFor(int n);
// The bucket of an id under a roll-out's salt, by the kit's own call.
int bucketOf(const std::string& salt, const std::string& id);
// The first `count` of the test's ids whose buckets under `salt` lie in [low, high).
std::vector<std::string> idsInBuckets(const std::string& salt, int low, int high, std::size_t count = 1);
inline std::string idInBuckets(const std::string& salt, int low, int high) {
  return idsInBuckets(salt, low, high, 1).front();
}

}  // namespace launcher_fetch::testing
