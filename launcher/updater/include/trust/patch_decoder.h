// Decoding a zstd patch (trust/patch_list.h) with libzstd: the one decoder that the
// signer proves its patches with and that a launcher applies them with, so that what
// was proven is what runs. The updater never links it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater {

// Takes each piece of the decoded result, in order; an error stops the decoding.
using patchSink = std::function<error(std::string_view piece)>;

// Decodes `patch` with `source` as its prefix, streaming, with the window log limited to
// patchWindowLog(source size, resultSize): exactly one frame whose header records
// `resultSize` and which decodes to exactly `resultSize` bytes, nothing after it, or an
// error saying what the patch did instead ("the patch decodes to more than <n> bytes",
// "... to <m> bytes, not <n>", "the patch ends before its frame does", "the patch holds
// bytes after its frame", "the patch does not decode: <zstd's reason>"). The sink never
// gets more than `resultSize` bytes, but may have got some before an error.
//
// Memory: the caller's source and patch, and the decoder's own window of at most
// `resultSize` bytes (the frame's recorded size, which must be `resultSize`, bounds it)
// plus about 300 KiB of context and buffers.
error decodePatch(std::string_view source, std::string_view patch, std::int64_t resultSize, const patchSink& sink);

// The same into memory: the whole result.
result<std::string> decodePatchToMemory(std::string_view source, std::string_view patch, std::int64_t resultSize);

}  // namespace updater
