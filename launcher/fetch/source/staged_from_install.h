// Staged files made from what the install holds instead of downloaded: a copy of an
// installed file that is the release's, and a release's file decoded from the installed
// one and a patch. Each is written to "files/<name>.partial" and takes its staged name
// only when its size and SHA-256 are the manifest's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"

namespace launcher_fetch::detail {

struct stagedFile {
  std::string Final;    // <stage>/files/<name>
  std::string Partial;  // <stage>/files/<name>.partial
};

// Told the bytes copied so far; false stops the copy (a cancel).
using copyProgress = std::function<bool(std::int64_t copied)>;

// Copies the installed file into the stage. The error says why the copy is not the
// manifest's file; a stopped copy is the error "stopped".
updater::error copyInstalledFile(const std::string& installed, const updater::updateFile& entry, const stagedFile& staged,
                                 const copyProgress& going);

// Decodes the complete patch `patchFile` (fetched into the stage, with the list's size
// and SHA-256) with the installed file as its prefix. The patch's bytes and the
// installed file's are read into memory and must be the list's (size and SHA-256) again
// before the decoder sees either, so that nothing changed on disk since they were
// checked reaches it; the decoded result must be the manifest's file. The error says
// which step failed.
updater::error decodeInstalledPatch(const std::string& installed, const std::string& patchFile,
                                    const updater::patchEntry& patch, const updater::updateFile& entry,
                                    const stagedFile& staged);

}  // namespace launcher_fetch::detail
