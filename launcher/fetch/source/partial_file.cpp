#include "partial_file.h"

#include <vector>

namespace launcher_fetch::detail {

namespace platform = updater::platform;
namespace crypto = updater::crypto;

namespace {

// Fewer, larger writes: a piece this large goes to the file as it comes.
constexpr std::size_t kWritePiece = 256 * 1024;

}  // namespace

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
  written_ = size_;
  return updater::ok();
}

updater::error partialFile::restart() {
  gathered_.clear();
  close();
  if (auto e = beginDigest()) return e;
  size_ = 0;
  written_ = 0;
  updater::error removed = platform::removePath(path_);
  return removed.notFound ? updater::ok() : removed;
}

updater::error partialFile::append(std::string_view bytes) {
  crypto::sha256Update(*digest_, bytes.data(), bytes.size());
  size_ += static_cast<std::int64_t>(bytes.size());
  if (gathered_.empty() && bytes.size() >= kWritePiece) return write(bytes);
  gathered_.append(bytes);
  return gathered_.size() >= kWritePiece ? flush() : updater::ok();
}

updater::error partialFile::write(std::string_view bytes) {
  // The file is made with its first bytes, so that a failed request leaves none behind.
  if (!open_) {
    auto appending = platform::openForAppend(path_, 0644);
    if (!appending) return appending.err;
    file_ = appending.value;
    open_ = true;
  }
  if (auto e = platform::appendAll(file_, bytes, written_)) return updater::fail(path_ + ": " + e.message);
  written_ += static_cast<std::int64_t>(bytes.size());
  return updater::ok();
}

updater::error partialFile::flush() {
  if (gathered_.empty()) return updater::ok();
  updater::error e = write(gathered_);
  gathered_.clear();
  return e;
}

updater::result<std::string> partialFile::finish() {
  updater::error synced = flush();
  if (!synced && open_) synced = platform::syncFile(file_);
  close();
  if (synced) return {{}, synced};
  auto digest = crypto::sha256Finish(*digest_);
  if (!digest) return {{}, digest.err};
  return {crypto::lowerHexDigits(digest.value), updater::ok()};
}

void partialFile::close() {
  (void)flush();
  if (open_) (void)platform::closeFile(file_);
  open_ = false;
}

}  // namespace launcher_fetch::detail
