/*
 * Rebuilds a new file from an old one and a zstd patch, with the old file as the decoder's prefix.
 * Both entry points lead to decode, which settles the sizes before it creates a context, then
 * streams the result piece by piece to a sink and counts the bytes. Only an ok return says that
 * the result has its full size: a sink may already have received pieces when an error comes. The
 * digest of the result is not checked here.
 */
#include "trust/patch_decoder.h"

#include <memory>
#include <new>

#include <zstd.h>

#include "trust/patch_list.h"

namespace updater {
namespace {

struct decompressorDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The decoded result is handed on in pieces of this size: the decoder's own window holds
// the rest.
constexpr std::size_t kPiece = 256 * 1024;

error zstdFailure(const std::string& what, std::size_t code) { return fail(what + ": " + ZSTD_getErrorName(code)); }

std::string moreThan(std::int64_t resultSize) {
  return "the patch decodes to more than " + std::to_string(resultSize) + " bytes";
}

std::string otherSize(unsigned long long decoded, std::int64_t resultSize) {
  return "the patch decodes to " + std::to_string(decoded) + " bytes, not " + std::to_string(resultSize);
}

// The frame's header must record the result's size: that size then bounds the window
// the decoder allocates, whatever window the header asks for.
error checkRecordedSize(std::string_view patch, std::int64_t resultSize) {
  const unsigned long long recorded = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (recorded == ZSTD_CONTENTSIZE_UNKNOWN) return fail("the patch's frame does not record the size of its result");
  // Not a frame header at all: the decoder says why.
  if (recorded == ZSTD_CONTENTSIZE_ERROR) return ok();
  const auto wanted = static_cast<unsigned long long>(resultSize);
  if (recorded == wanted) return ok();
  return fail(recorded > wanted + 1 ? moreThan(resultSize) : otherSize(recorded, resultSize));
}

error decode(std::string_view source, std::string_view patch, std::int64_t resultSize, const patchSink& sink) {
  if (resultSize <= 0) return fail("a patch's result must have bytes");
  // Zero means that no permitted window covers the old file and the result together; any other
  // value becomes the decoder's limit below.
  const int windowLog = patchWindowLog(static_cast<std::int64_t>(source.size()), resultSize);
  if (windowLog == 0) return fail("the old file and the result are too large together for a patch");
  if (auto e = checkRecordedSize(patch, resultSize)) return e;

  std::unique_ptr<ZSTD_DCtx, decompressorDeleter> context(ZSTD_createDCtx());
  if (!context) return fail("zstd: no memory for a decompression context");
  const std::size_t limited = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLog);
  if (ZSTD_isError(limited)) return zstdFailure("zstd refused the window limit", limited);
  // The prefix is referenced, not copied, so source must stay alive and unchanged until the loop
  // ends. It serves for one frame only, which fits a patch of exactly one frame.
  const std::size_t referenced = ZSTD_DCtx_refPrefix(context.get(), source.data(), source.size());
  if (ZSTD_isError(referenced)) return zstdFailure("zstd refused the old file as prefix", referenced);

  const std::unique_ptr<char[]> piece(new char[kPiece]);
  ZSTD_inBuffer input{patch.data(), patch.size(), 0};
  std::int64_t decoded = 0;
  while (true) {
    ZSTD_outBuffer output{piece.get(), kPiece, 0};
    const std::size_t left = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(left)) return zstdFailure("the patch does not decode", left);
    // Checked before the sink is called, so the sink never gets more than resultSize bytes. With a
    // result of 300000, a full first piece of 262144 leaves room for 37856, and a longer second
    // piece is refused.
    if (output.pos > static_cast<std::size_t>(resultSize - decoded)) return fail(moreThan(resultSize));
    if (output.pos > 0) {
      if (auto e = sink(std::string_view(piece.get(), output.pos))) return e;
      decoded += static_cast<std::int64_t>(output.pos);
    }
    // Zero means the frame is fully decoded and flushed; other values that are not errors only say
    // that another call is needed.
    if (left == 0) break;
    // All of the patch taken and all that it gave handed on, and the frame not complete.
    if (input.pos == input.size && output.pos < output.size) return fail("the patch ends before its frame does");
  }
  if (input.pos != input.size) return fail("the patch holds bytes after its frame");
  if (decoded != resultSize) return fail(otherSize(static_cast<unsigned long long>(decoded), resultSize));
  return ok();
}

}  // namespace

error decodePatch(std::string_view source, std::string_view patch, std::int64_t resultSize, const patchSink& sink) {
  // The sink runs inside this try as well, so its own failed allocation also becomes an error;
  // other exceptions pass through.
  try {
    return decode(source, patch, resultSize, sink);
  } catch (const std::bad_alloc&) {
    return fail("no memory to decode the patch");
  }
}

result<std::string> decodePatchToMemory(std::string_view source, std::string_view patch, std::int64_t resultSize) {
  std::string out;
  try {
    // Room only for a result that a patch may have: decodePatch refuses the others.
    if (resultSize > 0 && patchWindowLog(static_cast<std::int64_t>(source.size()), resultSize) != 0) {
      out.reserve(static_cast<std::size_t>(resultSize));
    }
  } catch (const std::bad_alloc&) {
    return {{}, fail("no memory for the patch's result of " + std::to_string(resultSize) + " bytes")};
  } catch (const std::length_error&) {
    return {{}, fail("no memory for the patch's result of " + std::to_string(resultSize) + " bytes")};
  }
  error e = decodePatch(source, patch, resultSize, [&](std::string_view piece) {
    out.append(piece);
    return ok();
  });
  // A partly filled out is dropped, so the caller gets the whole result or none of it.
  if (e) return {{}, std::move(e)};
  return {std::move(out), ok()};
}

}  // namespace updater
