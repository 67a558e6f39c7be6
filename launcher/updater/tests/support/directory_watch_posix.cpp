/*
 * Collects the names that renames move into a directory, using an inotify watch read by a
 * background thread. The constructor sets up the watch and starts the thread, which appends to a
 * list under a lock. stop() renames a marker file into the directory and waits until the thread
 * has recorded it, which shows that the earlier events have been read. Then it ends the thread and
 * returns the list without the marker.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/directory_watch.h"
#include "support/scratch_dir.h"

namespace updater::testing {

namespace {
constexpr const char kEndMark[] = "directory-watch-end";
}

// The reader keeps a reference to this object, so it must be joined before the object goes away.
// `lock` guards `names` while the reader runs.
struct directoryWatch::state {
  std::string directory;
  int fd = -1;
  std::atomic<bool> quit{false};
  std::mutex lock;
  std::vector<std::string> names;
  std::thread reader;
};

directoryWatch::directoryWatch(const std::string& directory) : state_(std::make_unique<state>()) {
  state& s = *state_;
  s.directory = directory;
  s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The kernel queues events from here on, so renames made before the thread first reads are kept.
  // On failure no thread is started, and watching() reports false.
  if (s.fd < 0 || ::inotify_add_watch(s.fd, directory.c_str(), IN_MOVED_TO) < 0) return;
  s.reader = std::thread([&s] {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!s.quit) {
      pollfd entry{s.fd, POLLIN, 0};
      // The 20 ms limit lets the loop look at `quit` even when nothing happens.
      if (::poll(&entry, 1, 20) <= 0) continue;
      const ssize_t got = ::read(s.fd, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
          const std::lock_guard<std::mutex> guard(s.lock);
          s.names.emplace_back(event->name);
        }
        // Records vary in length: a header of 16 bytes with a name field of 16 puts the next one
        // 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
}

bool directoryWatch::watching() const { return state_->reader.joinable(); }

std::vector<std::string> directoryWatch::stop() {
  state& s = *state_;
  if (!s.reader.joinable()) return {};
  const std::string mark = s.directory + "/" + kEndMark;
  writeFile(mark + ".tmp", "");
  std::filesystem::rename(mark + ".tmp", mark);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;) {
    {
      const std::lock_guard<std::mutex> guard(s.lock);
      // Other renames must be over by now: a name that arrives after the mark hides it from this
      // test until the deadline.
      seen = !s.names.empty() && s.names.back() == kEndMark;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.quit = true;
  s.reader.join();
  std::filesystem::remove(mark);
  // No lock is needed, as the reader has been joined.
  std::vector<std::string> names = s.names;
  if (!names.empty() && names.back() == kEndMark) names.pop_back();
  return names;
}

// The descriptor is closed last, because the reader may use it until it is joined.
directoryWatch::~directoryWatch() {
  state_->quit = true;
  if (state_->reader.joinable()) state_->reader.join();
  if (state_->fd >= 0) ::close(state_->fd);
}

}  // namespace updater::testing
