// The SHA-256 of a file being downloaded, computed on a thread of its own: hashing one
// piece overlaps receiving and writing the next, so that the digest costs a download
// next to no time. Pieces are hashed in the order they are handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher_platform/error.h"
#include "trust/crypto.h"

namespace launcher_fetch::detail {

class backgroundDigest {
 public:
  backgroundDigest();
  ~backgroundDigest();
  backgroundDigest(const backgroundDigest&) = delete;
  backgroundDigest& operator=(const backgroundDigest&) = delete;

  // Starts over with the digest of nothing, after whatever was handed over is done.
  updater::error restart();
  // Hashes `length` bytes at once, on the caller's thread.
  void addNow(const char* data, std::size_t length);
  // Hands `piece` over to be hashed (waiting while a few pieces are still waiting), and
  // gives back an empty buffer for the next one, with the room of one hashed before.
  std::string add(std::string piece);
  // Waits for every piece and gives the SHA-256 of all of it (lowercase hex).
  updater::result<std::string> finish();

 private:
  void work();
  void drain(std::unique_lock<std::mutex>& held);

  std::unique_ptr<updater::crypto::sha256Stream> stream_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;
  bool hashing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // none when no thread could be made: then every piece is hashed at once
};

}  // namespace launcher_fetch::detail
