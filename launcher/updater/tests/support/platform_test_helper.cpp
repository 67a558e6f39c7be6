// platform_test_helper: the other process in the platform layer's tests. Each mode does one
// thing that only another process can show, says when it is ready by writing a file
// (through a rename, so that whoever waits for it never sees it half written), and then
// stays up until it is ended (two minutes at most):
//   sleep <ready>                       writes its process identifier to <ready>
//   exit <n>                            ends at once with status n
//   hold-open <path> <sharing> <ready>  holds <path> open for reading; <sharing> is what a
//                                       Windows reader lets others do: "read",
//                                       "read-write" or "all" (POSIX has no such modes)
//   hold-lock <path> <ready>            holds platform::lockFile(<path>)
//   try-lock <path>                     ends with 0 when platform::lockFile(<path>) took
//                                       the lock, 1 when another process holds it, 2 on an
//                                       error (its message on standard output)
//   escape <dir>                        once <dir>/go exists, starts a copy of itself in
//                                       "sleep <dir>/grandchild.pid" mode the way a
//                                       launcher starts a process to outlive it
//                                       (platform::startDetached: outside our job on
//                                       Windows, in a session of its own on POSIX)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_contract/file_placement.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/console.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include "launcher_platform/program_arguments_windows.h"
#include "launcher_platform/wide_text_windows.h"
#endif

namespace {

using namespace updater;

constexpr std::int64_t kLongestStay = 120'000'000'000;
constexpr std::int64_t kPollPause = 10'000'000;
constexpr int kUsage = 64;
constexpr int kFailed = 3;

bool writeWhole(const std::string& path, const std::string& text) {
  return !replaceThroughTemporary(path, 0644, [&](platform::fileHandle f) { return platform::writeAll(f, text); });
}

int stayUp() {
  platform::sleepNanoseconds(kLongestStay);
  return 0;
}

// Opens `path` for reading as a scanner or a backup tool would, or returns false.
bool openForReadingAs(const std::string& path, const std::string& sharing) {
#ifdef _WIN32
  DWORD share = 0;
  if (sharing == "read")
    share = FILE_SHARE_READ;
  else if (sharing == "read-write")
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  else if (sharing == "all")
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  else
    return false;
  return CreateFileW(platform::widenUtf8(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr) !=
         INVALID_HANDLE_VALUE;
#else
  (void)sharing;
  return static_cast<bool>(platform::openForReading(path));
#endif
}

int run(const std::vector<std::string>& words) {
  const std::string mode = words.empty() ? std::string() : words[0];
  if (mode == "sleep" && words.size() == 2) {
    if (!writeWhole(words[1], std::to_string(platform::currentProcessId()))) return kFailed;
    return stayUp();
  }
  if (mode == "exit" && words.size() == 2) return std::atoi(words[1].c_str());
  if (mode == "hold-open" && words.size() == 4) {
    if (!openForReadingAs(words[1], words[2]) || !writeWhole(words[3], "open")) return kFailed;
    return stayUp();
  }
  if (mode == "hold-lock" && words.size() == 3) {
    const platform::fileLock lock = platform::lockFile(words[1]);
    if (lock.err || lock.heldElsewhere || !writeWhole(words[2], "locked")) return kFailed;
    return stayUp();
  }
  if (mode == "try-lock" && words.size() == 2) {
    const platform::fileLock lock = platform::lockFile(words[1]);
    if (lock.err) {
      platform::writeStandardOutput(lock.err.message + "\n");
      return 2;
    }
    return lock.heldElsewhere ? 1 : 0;
  }
  if (mode == "escape" && words.size() == 2) {
    const std::string go = platform::joinPath({words[1], "go"});
    const std::int64_t deadline = platform::steadyNowNanoseconds() + kLongestStay;
    while (platform::queryStatus(go) && platform::steadyNowNanoseconds() < deadline) {
      platform::sleepNanoseconds(kPollPause);
    }
    const auto self = platform::currentExecutablePath();
    if (!self) return kFailed;
    const auto started =
        platform::startDetached(self.value, {"sleep", platform::joinPath({words[1], "grandchild.pid"})}, words[1]);
    if (!started) {
      (void)writeWhole(platform::joinPath({words[1], "escape-failed.txt"}), started.err.message);
      return kFailed;
    }
    return stayUp();
  }
  return kUsage;
}

}  // namespace

#ifdef _WIN32
int wmain() {
  const auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) return kUsage;
  return run(given.Words);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }
#endif
