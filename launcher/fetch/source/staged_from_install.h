// Staged files made from what the install holds instead of downloaded: a copy of an
// installed file that is the release's, and a release's file decoded from the installed
// one and a patch. Each is written to "files/<name>.partial" and takes its staged name
// only when its size and SHA-256 are the manifest's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher_platform/error.h"
#include "trust/manifest.h"
#include "file_route.h"
#include "trust/patch_list.h"

namespace launcher_fetch::detail {

struct stagedFile {
  std::string Final;    // <stage>/files/<name>
  std::string Partial;  // <stage>/files/<name>.partial
};

// What the install holds of a file, read once: its size and SHA-256 (hashed on a thread
// of its own as it is read) and, when it is no longer than `keepUpTo`, its bytes.
struct installedBytes {
  installedFile Held;  // not Present when the file cannot be read
  bool Kept = false;   // Bytes holds the whole file
  std::string Bytes;
};
installedBytes readInstalledFile(const std::string& path, std::int64_t keepUpTo);

// Told the bytes copied so far; false stops the copy (a cancel).
using copyProgress = std::function<bool(std::int64_t copied)>;

// Copies the installed file into the stage. The error says why the copy is not the
// manifest's file; a stopped copy is the error "stopped".
updater::error copyInstalledFile(const std::string& installed, const updater::updateFile& entry,
                                 const stagedFile& staged, const copyProgress& going);

// Decodes the complete patch `patchFile` (fetched into the stage, with the list's size
// and SHA-256) with `source` as its prefix: the installed file's bytes, which were read
// and found to be the patch's source (readInstalledFile, chooseRoute). The patch's bytes
// are read into memory and must be the list's (size and SHA-256) again before the
// decoder sees them, so that nothing changed on disk since they were checked reaches it;
// the decoded result must be the manifest's file. The error says which step failed.
updater::error decodeInstalledPatch(std::string_view source, const std::string& patchFile,
                                    const updater::patchEntry& patch, const updater::updateFile& entry,
                                    const stagedFile& staged);

}  // namespace launcher_fetch::detail
