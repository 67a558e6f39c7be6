/*
 * Computes a SHA-256 over successive pieces on a second thread while the caller goes on with its
 * own work. Pieces wait in a bounded queue, and their emptied strings return to the caller for
 * reuse. A digest starts with restart, and whatever touches the hash state from the caller's side
 * while the thread exists first waits until the queued pieces are hashed.
 */
#include "background_digest.h"

#include <system_error>

namespace launcher_fetch::detail {
namespace {

namespace crypto = updater::crypto;

// Enough to keep the thread busy while the receiver fills the next; each piece is about
// the size of a write.
constexpr std::size_t kMostWaiting = 4;

}  // namespace

backgroundDigest::backgroundDigest() {
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // Hashed on the caller's thread instead: slower, never wrong.
  }
}

backgroundDigest::~backgroundDigest() {
  {
    std::lock_guard<std::mutex> held(lock_);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void backgroundDigest::work() {
  std::unique_lock<std::mutex> held(lock_);
  while (true) {
    changed_.wait(held, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, with nothing left
    std::string piece = std::move(waiting_.front());
    waiting_.pop_front();
    // Marks a piece that has left the queue but is not hashed yet; without it drain would see an
    // empty queue and let the caller use the stream at the same time.
    hashing_ = true;
    held.unlock();
    crypto::sha256Update(*stream_, piece.data(), piece.size());
    piece.clear();
    held.lock();
    hashing_ = false;
    spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

// Returns with the lock still held, so the worker cannot start another piece before the caller is
// done with the stream.
void backgroundDigest::drain(std::unique_lock<std::mutex>& held) {
  changed_.wait(held, [&] { return waiting_.empty() && !hashing_; });
}

updater::error backgroundDigest::restart() {
  std::unique_lock<std::mutex> held(lock_);
  drain(held);
  stream_ = std::make_unique<crypto::sha256Stream>();
  return crypto::sha256Begin(*stream_);
}

void backgroundDigest::addNow(const char* data, std::size_t length) {
  std::unique_lock<std::mutex> held(lock_);
  drain(held);
  crypto::sha256Update(*stream_, data, length);
}

std::string backgroundDigest::add(std::string piece) {
  if (!thread_.joinable()) {
    crypto::sha256Update(*stream_, piece.data(), piece.size());
    piece.clear();
    return piece;
  }
  std::unique_lock<std::mutex> held(lock_);
  // With four pieces waiting the caller blocks until the worker takes one, which bounds the memory
  // held.
  changed_.wait(held, [&] { return waiting_.size() < kMostWaiting; });
  waiting_.push_back(std::move(piece));
  changed_.notify_all();
  std::string next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  return next;
}

updater::result<std::string> backgroundDigest::finish() {
  std::unique_lock<std::mutex> held(lock_);
  drain(held);
  auto digest = crypto::sha256Finish(*stream_);
  if (!digest) return {{}, digest.err};
  return {crypto::lowerHexDigits(digest.value), updater::ok()};
}

}  // namespace launcher_fetch::detail
