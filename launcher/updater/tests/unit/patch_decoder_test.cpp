// The patch decoder on frames that libzstd makes here: what it hands on, and the frames
// it refuses before they decode, whatever their signature says (the signer's tests
// refuse the rest: cut, changed, longer, shorter, two frames, not zstd).
#include <gtest/gtest.h>

#include <zstd.h>

#include <string>
#include <vector>

#include "trust/patch_decoder.h"
#include "trust/patch_list.h"

namespace updater {
namespace {

// Bytes with repeats far apart, as a program's code has.
std::string programLike(std::size_t size, unsigned seed) {
  std::string bytes;
  unsigned state = seed;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    bytes.append(std::to_string(state % 9973)).push_back(static_cast<char>('a' + state % 26));
  }
  bytes.resize(size);
  return bytes;
}

// One frame of `result` with `source` as its prefix, made with the parameters given.
std::string frameOf(const std::string& source, const std::string& result, int windowLog, bool recordSize) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  EXPECT_NE(context, nullptr);
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, recordSize ? 1 : 0)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_refPrefix(context, source.data(), source.size())));
  std::string frame(ZSTD_compressBound(result.size()), '\0');
  ZSTD_inBuffer input{result.data(), result.size(), 0};
  ZSTD_outBuffer output{frame.data(), frame.size(), 0};
  // Streamed, so that a frame without its size is one too.
  const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
  EXPECT_EQ(left, 0u);
  ZSTD_freeCCtx(context);
  frame.resize(output.pos);
  return frame;
}

TEST(PatchDecoder, AValidPatchIsHandedOnInPiecesAndWhole) {
  const std::string source = programLike(700 * 1024, 1);
  std::string result = source;
  result.insert(1000, "a change");
  const std::string patch = frameOf(source, result, patchWindowLog(source.size(), result.size()), true);
  std::vector<std::size_t> pieces;
  std::string decoded;
  EXPECT_FALSE(decodePatch(source, patch, static_cast<std::int64_t>(result.size()), [&](std::string_view piece) {
    pieces.push_back(piece.size());
    decoded.append(piece);
    return ok();
  }));
  EXPECT_TRUE(decoded == result);
  ASSERT_GT(pieces.size(), 1u);
  for (const std::size_t piece : pieces) EXPECT_LE(piece, 256u * 1024u);
  auto whole = decodePatchToMemory(source, patch, static_cast<std::int64_t>(result.size()));
  ASSERT_TRUE(whole) << whole.err.message;
  EXPECT_TRUE(whole.value == result);

  // The sink's error stops the decoding and is the error.
  int calls = 0;
  const error stopped = decodePatch(source, patch, static_cast<std::int64_t>(result.size()), [&](std::string_view) {
    ++calls;
    return fail("the disk is full");
  });
  EXPECT_EQ(stopped.message, "the disk is full");
  EXPECT_EQ(calls, 1);
}

TEST(PatchDecoder, AFrameThatDoesNotBoundItsMemoryIsRefusedBeforeItDecodes) {
  // Larger than a piece the decoder hands on: a result that fits in one is decoded
  // straight into it, and needs no window of its own.
  const std::string source = programLike(400 * 1024, 2);
  std::string result = source;
  result[500] = '#';
  const auto size = static_cast<std::int64_t>(result.size());
  ASSERT_EQ(patchWindowLog(source.size(), result.size()), 20);

  // A window of 1 KiB, below the result's size: the header holds a window descriptor
  // (after the magic number and the frame header descriptor), which can be raised to
  // ask for 2^30 bytes without changing anything else of the frame.
  const std::string small = frameOf(source, result, 10, true);
  ASSERT_EQ(static_cast<unsigned char>(small[4]) & 0x20, 0) << "a single-segment frame has no window descriptor";
  auto decoded = decodePatchToMemory(source, small, size);
  ASSERT_TRUE(decoded) << decoded.err.message;
  EXPECT_TRUE(decoded.value == result);
  std::string huge = small;
  huge[5] = static_cast<char>(20 << 3);  // window log 10 + 20
  EXPECT_EQ(decodePatchToMemory(source, huge, size).err.message,
            "the patch does not decode: Frame requires too much memory for decoding");

  // A frame that does not record its result's size could ask for any window.
  EXPECT_EQ(decodePatchToMemory(source, frameOf(source, result, 20, false), size).err.message,
            "the patch's frame does not record the size of its result");
  // Sizes that no patch may have.
  EXPECT_EQ(decodePatchToMemory(source, small, 0).err.message, "a patch's result must have bytes");
  EXPECT_EQ(decodePatchToMemory(std::string(), small, (std::int64_t{1} << 30) + 1).err.message,
            "the old file and the result are too large together for a patch");
}

}  // namespace
}  // namespace updater
