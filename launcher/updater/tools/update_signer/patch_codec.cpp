#include "update_signer/patch_codec.h"

#include <memory>

#include <zstd.h>

#include "trust/patch_list.h"

namespace updater::signer {
namespace {

struct compressorDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct decompressorDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

error zstdFailure(const std::string& what, std::size_t code) {
  return fail(what + ": " + ZSTD_getErrorName(code));
}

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
    const std::size_t referenced = ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size());
    if (ZSTD_isError(referenced)) return {{}, zstdFailure("zstd refused the old file as prefix", referenced)};
  }
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t written = ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(written)) return {{}, zstdFailure("zstd could not compress", written)};
  out.resize(written);
  return {std::move(out), ok()};
}

}  // namespace

result<std::string> makePatch(std::string_view old, std::string_view updated) {
  const int windowLog = patchWindowLog(static_cast<std::int64_t>(old.size()), static_cast<std::int64_t>(updated.size()));
  if (windowLog == 0) return {{}, fail("the old and the new file are too large together for a patch")};
  return compress(old, updated, windowLog);
}

result<std::string> compressAlone(std::string_view bytes) {
  const int windowLog = patchWindowLog(0, static_cast<std::int64_t>(bytes.size()));
  if (windowLog == 0) return {{}, fail("the file is too large to compress in one window")};
  return compress({}, bytes, windowLog);
}

result<std::string> applyPatch(std::string_view old, std::string_view patch, std::int64_t resultSize) {
  const int windowLog = patchWindowLog(static_cast<std::int64_t>(old.size()), resultSize);
  if (windowLog == 0) return {{}, fail("the old file and the result are too large together for a patch")};
  std::unique_ptr<ZSTD_DCtx, decompressorDeleter> context(ZSTD_createDCtx());
  if (!context) return {{}, fail("zstd: no memory for a decompression context")};
  const std::size_t limited = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLog);
  if (ZSTD_isError(limited)) return {{}, zstdFailure("zstd refused the window limit", limited)};
  const std::size_t referenced = ZSTD_DCtx_refPrefix(context.get(), old.data(), old.size());
  if (ZSTD_isError(referenced)) return {{}, zstdFailure("zstd refused the old file as prefix", referenced)};

  // One byte of room more than the result needs shows a patch that decodes to more.
  std::string out(static_cast<std::size_t>(resultSize) + 1, '\0');
  ZSTD_inBuffer input{patch.data(), patch.size(), 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  while (true) {
    const std::size_t before = input.pos + output.pos;
    const std::size_t left = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(left)) return {{}, zstdFailure("the patch does not decode", left)};
    if (left == 0) break;
    if (output.pos == output.size) return {{}, fail("the patch decodes to more than " + std::to_string(resultSize) + " bytes")};
    if (input.pos + output.pos == before) return {{}, fail("the patch ends before its frame does")};
  }
  if (input.pos != input.size) return {{}, fail("the patch holds bytes after its frame")};
  if (output.pos != static_cast<std::size_t>(resultSize)) {
    return {{}, fail("the patch decodes to " + std::to_string(output.pos) + " bytes, not " + std::to_string(resultSize))};
  }
  out.resize(output.pos);
  return {std::move(out), ok()};
}

}  // namespace updater::signer
