#include "trust/file_digest.h"

#include <memory>

#include "launcher_platform/text.h"
#include "launcher_platform/files.h"
#include "trust/crypto.h"

namespace updater {

namespace {
constexpr std::size_t kPieceSize = 32 * 1024;
}

fileDigest shaFile(const std::string& path) {
  auto opened = platform::openForReading(path);
  if (!opened) return {{}, 0, opened.err};
  const platform::fileCloser closer(opened.value);
  crypto::sha256Stream stream;
  // Without a digest computation there is nothing to compare: an error, never a match.
  if (auto e = crypto::sha256Begin(stream)) return {{}, 0, e};
  auto buffer = std::make_unique<char[]>(kPieceSize);
  std::int64_t count = 0;
  for (;;) {
    auto piece = platform::readSome(opened.value, buffer.get(), kPieceSize);
    if (!piece) return {{}, 0, piece.err};
    if (piece.value == 0) break;
    crypto::sha256Update(stream, buffer.get(), piece.value);
    count += static_cast<std::int64_t>(piece.value);
  }
  auto digest = crypto::sha256Finish(stream);
  if (!digest) return {{}, 0, digest.err};
  return {crypto::lowerHexDigits(digest.value), count, ok()};
}

bool matches(const std::string& path, const updateFile& entry) {
  const fileDigest digest = shaFile(path);
  if (digest.Err) return false;
  if (digest.Count != entry.Size) return false;
  // The digest text is the fixed ASCII side of the comparison; the manifest's text is as written.
  return equalFold(entry.SHA256, digest.Digest);
}

}  // namespace updater
