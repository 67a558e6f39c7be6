/*
 * Compresses a file with zstd, either against an older file or alone. makePatch and compressAlone
 * each get a window log from the sizes and share compress, so both run with the same level and
 * matching and their results can be compared by size. A window log of 0 is refused before zstd is
 * called.
 */
#include "update_signer/patch_codec.h"

#include <memory>

#include <zstd.h>

#include "trust/patch_list.h"

namespace updater::signer {
namespace {

// Lets unique_ptr free the context on each early return in compress.
struct compressorDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

error zstdFailure(const std::string& what, std::size_t code) { return fail(what + ": " + ZSTD_getErrorName(code)); }

// Level 19 with long-distance matching and the given window, for one frame.
result<std::string> compress(std::string_view prefix, std::string_view bytes, int windowLog) {
  std::unique_ptr<ZSTD_CCtx, compressorDeleter> context(ZSTD_createCCtx());
  if (!context) return {{}, fail("zstd: no memory for a compression context")};
  const std::pair<ZSTD_cParameter, int> settings[] = {
      {ZSTD_c_compressionLevel, kPatchLevel},
      {ZSTD_c_enableLongDistanceMatching, 1},
      {ZSTD_c_windowLog, windowLog},
      {ZSTD_c_contentSizeFlag, 1},
  };
  for (const auto& [parameter, value] : settings) {
    const std::size_t set = ZSTD_CCtx_setParameter(context.get(), parameter, value);
    if (ZSTD_isError(set)) return {{}, zstdFailure("zstd refused a compression parameter", set)};
  }
  if (!prefix.empty()) {
    // zstd keeps a reference to the prefix instead of copying it, so the old file's bytes must
    // stay alive and unchanged until ZSTD_compress2 returns. The prefix serves only the next
    // frame.
    const std::size_t referenced = ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size());
    if (ZSTD_isError(referenced)) return {{}, zstdFailure("zstd refused the old file as prefix", referenced)};
  }
  // The bound is the worst case for incompressible input, so a single call has enough room; the
  // buffer is cut to the written size afterwards.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t written = ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(written)) return {{}, zstdFailure("zstd could not compress", written)};
  out.resize(written);
  return {std::move(out), ok()};
}

}  // namespace

result<std::string> makePatch(std::string_view old, std::string_view updated) {
  const int windowLog =
      patchWindowLog(static_cast<std::int64_t>(old.size()), static_cast<std::int64_t>(updated.size()));
  if (windowLog == 0) return {{}, fail("the old and the new file are too large together for a patch")};
  return compress(old, updated, windowLog);
}

result<std::string> compressAlone(std::string_view bytes) {
  const int windowLog = patchWindowLog(0, static_cast<std::int64_t>(bytes.size()));
  if (windowLog == 0) return {{}, fail("the file is too large to compress in one window")};
  return compress({}, bytes, windowLog);
}

}  // namespace updater::signer
