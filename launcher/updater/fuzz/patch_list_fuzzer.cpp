// The patch list reader on untrusted bytes (a launcher reads a list only after its
// signature has been accepted, but the reader must hold up on any input). Whenever it
// accepts, the properties that fetching and decoding a patch rely on must hold, and
// whenever the list is taken for the fixture release, every patch gives one of its files.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "launcher_platform/text.h"
#include "fuzz_support.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"

using namespace updater;

namespace {

bool isDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const manifest release = parseManifest(fuzz::kFixtureManifest).value;
  static const std::string manifestDigest = crypto::lowerHexDigits(crypto::sha256(fuzz::kFixtureManifest));
  const std::string_view input = fuzz::bytesOf(data, size);

  const auto read = readPatchList(input);
  if (!read) {
    fuzz::require(!read.err.message.empty(), "a refusal carries a message");
    return 0;
  }
  const patchList& list = read.value;
  fuzz::require(input.size() <= kPatchListSizeLimit.Bytes, "an accepted list is within the size limit");
  fuzz::require(list.PatchesVersion == kPatchesVersion, "accepted patches_version is 1");
  fuzz::require(list.Sequence > 0, "accepted sequence is positive");
  fuzz::require(isDigest(list.ManifestSHA256), "accepted manifest_sha256 has 64 lowercase digits");
  fuzz::require(list.Patches.size() <= kPatchListEntryLimit, "an accepted list is within the entry limit");
  std::set<std::pair<std::int32_t, std::string>> seen;
  for (const patchEntry& e : list.Patches) {
    fuzz::require(e.FromSequence > 0 && e.FromSequence < list.Sequence, "a patch comes from an earlier sequence");
    fuzz::require(isDigest(e.SourceSHA256) && isDigest(e.PatchSHA256) && isDigest(e.ResultSHA256),
                  "accepted digests have 64 lowercase digits");
    fuzz::require(e.SourceSize > 0 && e.PatchSize > 0 && e.ResultSize > 0, "accepted sizes are positive");
    const int windowLog = patchWindowLog(e.SourceSize, e.ResultSize);
    fuzz::require(windowLog >= kPatchWindowLogMin && windowLog <= kPatchWindowLogMax, "a patch's window is bounded");
    fuzz::require((std::int64_t{1} << windowLog) >= e.SourceSize + e.ResultSize, "the window holds source and result");
    // The patch lies in its own folder of the release: its file name cannot climb out.
    fuzz::require(!e.File.empty() && e.File != "." && e.File != ".." && e.File.find('/') == std::string::npos &&
                      e.File.find('\\') == std::string::npos && e.File.find(':') == std::string::npos,
                  "a patch's file is a plain name");
    fuzz::require(
        patchPath(e.FromSequence, e.File) == "patches/" + std::to_string(e.FromSequence) + "/" + e.File + ".zst",
        "a patch's path is its folder and name");
    fuzz::require(seen.insert({e.FromSequence, lowerCase(e.File)}).second,
                  "no file is patched twice from one sequence");
  }

  if (checkPatchListFor(list, release, manifestDigest)) return 0;
  fuzz::require(list.Sequence == release.Sequence, "a list taken for the release has its sequence");
  for (const patchEntry& e : list.Patches) {
    bool found = false;
    for (const updateFile& entry : release.Files) {
      found = found || (entry.Enabled && stagedFileName(entry) == e.File && entry.Size == e.ResultSize &&
                        lowerCase(entry.SHA256) == e.ResultSHA256);
    }
    fuzz::require(found, "every patch of a list taken for the release gives one of its files");
  }
  return 0;
}
