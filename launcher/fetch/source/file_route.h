// Which route a file of a release takes into the stage (launcher_fetch::fileRoute): the
// cheapest of what the install holds, the release's patches and the whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher_fetch/release_download.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"

namespace launcher_fetch::detail {

// The install's copy of a file, as it was hashed before anything was fetched.
struct installedFile {
  bool Present = false;
  std::int64_t Size = 0;
  std::string SHA256;  // lowercase
};

// How many bytes of a patch an earlier call left in the stage
// ("patches/<from>/<name>.zst.partial"): 0 when none.
using patchPartialSize = std::function<std::int64_t(const updater::patchEntry& patch)>;

struct routeChoice {
  fileRoute Route = fileRoute::wholeFile;
  const updater::patchEntry* Patch = nullptr;  // for fileRoute::patch
};

// The bytes a patch needs in memory while it is decoded: the source, the patch and the
// result (transportOptions::PatchMemoryLimit).
std::int64_t patchMemory(const updater::patchEntry& patch);

// The installed copy when it is the manifest's file; else, of the patches for this file
// whose source is the installed file, whose bytes are fewer than the file's and which
// fit in `memoryLimit`, the one with the fewest bytes still to fetch (the latest release
// of equals), when that is fewer than the whole file still needs; else the whole file.
// `patches` are the entries of the release's checked patch list (any file);
// `wholeFilePartial` is the size of what an earlier call left of the whole file.
// The largest source of the patches that chooseRoute could take for this file (0 when
// none): an installed file up to that size is kept in memory as it is hashed, so that
// a patch is decoded from the very bytes that were checked, read once.
std::int64_t largestPatchSource(const updater::updateFile& entry, const std::vector<updater::patchEntry>& patches,
                                std::int64_t memoryLimit);

routeChoice chooseRoute(const updater::updateFile& entry, const installedFile& installed,
                        const std::vector<updater::patchEntry>& patches, std::int64_t memoryLimit,
                        std::int64_t wholeFilePartial, const patchPartialSize& patchPartial);

}  // namespace launcher_fetch::detail
