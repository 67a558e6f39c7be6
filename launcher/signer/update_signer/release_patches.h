// The patches that a release is published with: for each of the channel's last published
// releases and each file that changed since, a zstd patch made with the old file as its
// prefix (update_signer/patch_codec.h), decoded again from the old file and kept only when
// that gives the new file's SHA-256 and it pays (kPatchMarginPercent), and the signed
// patch list that names them (trust/patch_list.h). Everything is made in memory; the
// publisher writes it after its own checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"
#include "update_signer/command_words.h"
#include "update_signer/key_file.h"

namespace updater::signer {

// A patch is kept only when it is at least this much smaller than the new file
// compressed alone at the same level: below that, the old file hardly helps, and a
// launcher is better served by one file than by a patch that only some installs can use.
inline constexpr int kPatchMarginPercent = 10;

struct patchRequest {
  std::string ChannelDirectory;
  const manifest* Release = nullptr;  // the release being published, already checked
  std::string_view ManifestBytes;
  std::vector<const updateFile*> Entries;  // its enabled entries
  std::string ReleaseFolder;               // where its files lie under their staged names
  std::int32_t PublishedSequence = 0;      // the channel pointer's sequence, 0 for none
  int From = kDefaultPatchesFrom;          // 0: no patches and no patch list
  const signingKey* Key = nullptr;
};

struct patchFile {
  std::string Path;  // relative to the release's sequence folder: patches/<from>/<file>.zst
  std::string Bytes;
};

struct releasePatches {
  bool Listed = false;  // false: --patches-from 0, no list is written
  std::vector<patchFile> Files;
  patchList List;
  std::string ListText;               // patches.json
  std::string ListSignature;          // patches.sig
  std::vector<std::string> Notes;     // lines for standard output: what was made and skipped
  std::vector<std::string> Warnings;  // lines for standard error: patches refused
};

// The earlier releases are the channel's sequence folders with a manifest, at or below
// the published sequence, newest first. The error is a failure to read the channel or
// the release, or to sign; a patch that cannot be made or proven is only not kept.
result<releasePatches> makeReleasePatches(const patchRequest& request);

// The patch list's text: JSON with two-space indentation, LF line ends and a final line
// feed, read back and checked against its release before it is returned.
result<std::string> patchListText(const patchList& list, const manifest& release, std::string_view manifestSHA256);

// For tests: called with each patch after it is made and before it is proven, so that a
// test can make a patch that does not give its file. Null (the default) in the tool.
using patchTampering = void (*)(std::string& patch);
void setPatchTamperingForTests(patchTampering tampering);

}  // namespace updater::signer
