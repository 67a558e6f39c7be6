// The signed list of a release's patches: "<channel>/<sequence>/patches.json" beside the
// manifest, with its detached signature in "patches.sig" (the same document and key as
// the manifest's). Each entry says that the zstd patch
// "<channel>/<sequence>/patches/<from_sequence>/<file>.zst", decoded with the source file
// as its prefix, gives the release's file: the source's SHA-256 and size (the file that
// release <from_sequence> installed), the patch's, and the result's (the manifest's).
// The publisher writes it after proving every patch; a launcher reads it to fetch a
// patch instead of a whole file, and checks each of the three against the real bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_contract/size_limits.h"
#include "launcher_platform/error.h"
#include "trust/manifest.h"
#include "trust/signature.h"

namespace updater {

struct patchEntry {
  std::int32_t FromSequence = 0;
  std::string File;  // the manifest entry's staged file name
  std::string SourceSHA256;
  std::int64_t SourceSize = 0;
  std::string PatchSHA256;
  std::int64_t PatchSize = 0;
  std::string ResultSHA256;
  std::int64_t ResultSize = 0;
};

struct patchList {
  std::int32_t PatchesVersion = 0;
  std::int32_t Sequence = 0;
  std::string ManifestSHA256;  // of the manifest's exact bytes
  std::vector<patchEntry> Patches;
};

inline constexpr std::int32_t kPatchesVersion = 1;
inline constexpr std::string_view kPatchListFile = "patches.json";
inline constexpr std::string_view kPatchListSignatureFile = "patches.sig";
// A list holds at most a few entries for each file and earlier release; both limits
// leave ample room and keep a hostile list small in a 32-bit process.
inline constexpr std::size_t kPatchListEntryLimit = 256;

// The zstd window of a patch: the smallest power of two that holds the source and the
// result together, at least 2^10 bytes. A patch is made with that window log and may be
// decoded with no larger one (ZSTD_d_windowLogMax), so a decoder's memory follows from
// the signed sizes. Source and result together above 2^30 bytes (the largest window a
// 32-bit decoder takes) have no patch: 0.
inline constexpr int kPatchWindowLogMin = 10;
inline constexpr int kPatchWindowLogMax = 30;
int patchWindowLog(std::int64_t sourceSize, std::int64_t resultSize);

// "patches/<from_sequence>/<file>.zst": where the patch lies, relative to its release's
// sequence folder.
std::string patchPath(std::int32_t fromSequence, std::string_view file);

// Reads list bytes by the JSON reading rules (as a manifest's); the error is the reader's.
result<patchList> parsePatchList(std::string_view bytes);

// Every member present and well formed: patches_version 1, a positive sequence, 64
// lowercase hexadecimal digits for each digest, at most kPatchListEntryLimit entries, and
// for each a from_sequence from 1 to below the list's sequence, a plain file name, sizes
// above zero whose window (patchWindowLog) is not too large, and no second entry for the
// same from_sequence and file (names compared without regard to case). An empty list is
// valid. The first fault is the error.
error validatePatchList(const patchList& list);

// The one reader for untrusted bytes: at most kPatchListSizeLimit of them, then
// parsePatchList and validatePatchList.
result<patchList> readPatchList(std::string_view bytes);

// Whether a valid list belongs to the release whose manifest is `m`, with the SHA-256
// `manifestSHA256` of its bytes: the same sequence and digest, and every entry's file the
// staged name of an enabled entry whose size and SHA-256 (any case) are the result's.
error checkPatchListFor(const patchList& list, const manifest& m, std::string_view manifestSHA256);

}  // namespace updater
