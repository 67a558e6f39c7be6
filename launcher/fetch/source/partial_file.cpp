#include "partial_file.h"

#include <vector>

namespace launcher_fetch::detail {

namespace platform = updater::platform;

namespace {

// Fewer, larger writes: bytes go to the file, and to the digest, in pieces this large.
constexpr std::size_t kWritePiece = 256 * 1024;

}  // namespace

updater::error partialFile::resume(std::int64_t limit) {
  close();
  if (auto e = digest_.restart()) return e;
  size_ = 0;
  auto existing = platform::openForReading(path_);
  if (existing) {
    platform::fileCloser closer(existing.value);
    std::vector<char> buffer(64 * 1024);
    updater::error failure;
    while (size_ <= limit) {
      auto got = platform::readSome(existing.value, buffer.data(), buffer.size());
      if (!got) failure = got.err;
      if (!got || got.value == 0) break;
      digest_.addNow(buffer.data(), got.value);
      size_ += static_cast<std::int64_t>(got.value);
    }
    closer.close();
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
  if (auto e = digest_.restart()) return e;
  size_ = 0;
  written_ = 0;
  updater::error removed = platform::removePath(path_);
  return removed.notFound ? updater::ok() : removed;
}

updater::error partialFile::append(std::string_view bytes) {
  size_ += static_cast<std::int64_t>(bytes.size());
  if (gathered_.capacity() < kWritePiece) gathered_.reserve(2 * kWritePiece);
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
  if (auto e = platform::appendAll(file_, bytes, written_))
    return e;  // it names the file, and says when the disk is full
  written_ += static_cast<std::int64_t>(bytes.size());
  return updater::ok();
}

// Written first, then hashed while the next piece comes.
updater::error partialFile::flush() {
  if (gathered_.empty()) return updater::ok();
  updater::error e = write(gathered_);
  gathered_ = digest_.add(std::move(gathered_));
  return e;
}

updater::result<std::string> partialFile::finish() {
  updater::error synced = flush();
  if (!synced && open_) synced = platform::syncFile(file_);
  close();
  if (synced) return {{}, synced};
  return digest_.finish();
}

void partialFile::close() {
  (void)flush();
  if (open_) (void)platform::closeFile(file_);
  open_ = false;
}

}  // namespace launcher_fetch::detail
