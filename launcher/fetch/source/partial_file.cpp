/*
 * Keeps a partly downloaded file on disk in step with a running SHA-256 and a byte count. resume()
 * rebuilds digest and count from what the disk holds, append() extends all three, and finish()
 * turns the digest into its result. resume() or restart() must come first, since only they create
 * the digest that append() and finish() use.
 */
#include "partial_file.h"

#include <vector>

namespace launcher_fetch::detail {

namespace platform = updater::platform;
namespace crypto = updater::crypto;

updater::error partialFile::beginDigest() {
  digest_ = std::make_unique<crypto::sha256Stream>();
  return crypto::sha256Begin(*digest_);
}

updater::error partialFile::resume(std::int64_t limit) {
  close();
  if (auto e = beginDigest()) return e;
  size_ = 0;
  auto existing = platform::openForReading(path_);
  if (existing) {
    std::vector<char> buffer(64 * 1024);
    updater::error failure;
    // The loop stops at the first read that passes the limit, so an oversized file is not read to
    // its end. With a limit of 100000 and a file of 200000 bytes, two reads give 131072 and
    // restart() follows.
    while (size_ <= limit) {
      auto got = platform::readSome(existing.value, buffer.data(), buffer.size());
      if (!got) failure = got.err;
      if (!got || got.value == 0) break;
      crypto::sha256Update(*digest_, buffer.data(), got.value);
      size_ += static_cast<std::int64_t>(got.value);
    }
    (void)platform::closeFile(existing.value);
    if (failure) return failure;
    if (size_ > limit) return restart();
  } else if (!existing.err.notFound) {
    return existing.err;
  }
  return updater::ok();
}

updater::error partialFile::restart() {
  close();
  if (auto e = beginDigest()) return e;
  size_ = 0;
  updater::error removed = platform::removePath(path_);
  return removed.notFound ? updater::ok() : removed;
}

updater::error partialFile::append(std::string_view bytes) {
  // The file is made with its first bytes, so that a failed request leaves none behind.
  if (!open_) {
    auto appending = platform::openForAppend(path_, 0644);
    if (!appending) return appending.err;
    file_ = appending.value;
    open_ = true;
  }
  // Digest and count move only after the write has succeeded.
  if (auto e = platform::writeAll(file_, bytes)) return e;
  crypto::sha256Update(*digest_, bytes.data(), bytes.size());
  size_ += static_cast<std::int64_t>(bytes.size());
  return updater::ok();
}

updater::result<std::string> partialFile::finish() {
  updater::error synced = open_ ? platform::syncFile(file_) : updater::ok();
  close();
  // The sync error is held until after close(), so the handle is released on failure too.
  if (synced) return {{}, synced};
  auto digest = crypto::sha256Finish(*digest_);
  if (!digest) return {{}, digest.err};
  return {crypto::lowerHexDigits(digest.value), updater::ok()};
}

void partialFile::close() {
  if (open_) (void)platform::closeFile(file_);
  open_ = false;
}

}  // namespace launcher_fetch::detail
