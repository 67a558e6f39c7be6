// A file being downloaded ("files/<name>.partial"): what it holds so far, appended to as
// bytes arrive, with the SHA-256 of all of it kept up to date (on a thread of its own), so
// that checking the finished file needs no second read. Bytes are written in pieces of at
// least 256 KiB (the last one aside), gathered in memory until then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "background_digest.h"
#include "launcher_platform/error.h"
#include "launcher_platform/files.h"

namespace launcher_fetch::detail {

class partialFile {
 public:
  explicit partialFile(std::string path) : path_(std::move(path)) {}
  ~partialFile() { close(); }
  partialFile(const partialFile&) = delete;
  partialFile& operator=(const partialFile&) = delete;

  // Takes what an earlier download left, reading it once into the digest. A file longer
  // than `limit` bytes cannot be the start of the wanted one: it is deleted.
  updater::error resume(std::int64_t limit);
  // Deletes the file: the download starts again from its first byte.
  updater::error restart();
  // Appends, making the file with the first bytes written.
  updater::error append(std::string_view bytes);
  // Writes what is gathered, forces the bytes to disk, closes the file and gives their
  // SHA-256 (lowercase hex).
  updater::result<std::string> finish();
  // Writes what is gathered and closes without a digest (the bytes stay for a later
  // resume; what a failed write leaves is a shorter start of the same bytes).
  void close();

  // Every byte appended, written or still gathered.
  std::int64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  updater::error write(std::string_view bytes);
  updater::error flush();

  std::string path_;
  updater::platform::fileHandle file_;
  bool open_ = false;
  backgroundDigest digest_;
  std::int64_t size_ = 0;
  std::int64_t written_ = 0;  // on disk
  std::string gathered_;
};

}  // namespace launcher_fetch::detail
