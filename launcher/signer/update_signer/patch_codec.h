// zstd patches of one file against an earlier one (libzstd), made with the old file as
// the prefix of the new one. They are proven with the launcher's own decoder,
// trust/patch_decoder.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater::signer {

// The level of every patch and of the file compressed alone, which a patch must beat.
inline constexpr int kPatchLevel = 19;

// The new file's bytes compressed with `old` as the prefix: level 19, long-distance
// matching, and the window log patchWindowLog(old, new) (trust/patch_list.h), which
// must not be 0. One frame, with the new file's size in its header.
result<std::string> makePatch(std::string_view old, std::string_view updated);

// The file compressed alone, at the same level and with long-distance matching: what a
// patch is measured against.
result<std::string> compressAlone(std::string_view bytes);

}  // namespace updater::signer
