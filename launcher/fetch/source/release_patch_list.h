// A release's signed patch list, as the download takes it: "patches.json" and
// "patches.sig" beside the manifest, believed only when the signature verifies under the
// keys this build trusts, the list reads as one (trust/patch_list.h) and it belongs to
// the release's manifest.
#pragma once

#include <atomic>
#include <string>

#include "launcher_fetch/transport_options.h"
#include "trust/manifest.h"
#include "trust/patch_list.h"
#include "url.h"

namespace launcher_fetch::detail {

struct releasePatchList {
  updater::patchList List;  // no entries unless the list was taken
  // Why a list that the release has was not taken: "the patch list was ignored: ...".
  // Empty when it was taken, and when the release has none (patches.json not found).
  std::string Problem;
};

// `manifestSHA256`: of the manifest's exact bytes (lowercase hex).
releasePatchList fetchPatchList(const webAddress& releaseFolder, const updater::manifest& m,
                                const std::string& manifestSHA256, const transportOptions& options,
                                const std::atomic<bool>* cancel);

}  // namespace launcher_fetch::detail
