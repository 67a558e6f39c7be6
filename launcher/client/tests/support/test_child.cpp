// test_child: a stand-in for the updater and for a launcher in the library's tests. It
// reads its arguments as a launcher does, through the library (on Windows from the UTF-16
// command line, split as the updater splits its own), and reports what it received:
//   test_child [words...]        prints each word in hexadecimal, one a line; when the
//                                words hold "-install-dir <dir>" and that folder exists,
//                                also writes "pid=<n> session-leader=<yes|no>" and the
//                                same lines to <dir>/received_arguments.txt (through a
//                                rename)
//   test_child --exit <n>        ends with status n
//   test_child --flood <n>       writes n bytes on standard output
//   test_child --linger <dir>    writes <dir>/linger.pid, then sleeps for two minutes
//   test_child --self            prints its own executable path and process identifier,
//                                one a line, as the library gives them
// Arguments that the library refuses (not valid UTF-16 on Windows) end it with status 2
// and the library's message on standard error.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_contract/file_placement.h"
#include "launcher_client/this_process.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/console.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace updater;

std::string hex(const std::string& word) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : word) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

bool isSessionLeader() {
#ifdef _WIN32
  return false;
#else
  return ::getsid(0) == ::getpid();
#endif
}

int writeFile(const std::string& path, const std::string& text) {
  return replaceThroughTemporary(path, 0644, [&](platform::fileHandle f) { return platform::writeAll(f, text); }) ? 3
                                                                                                                  : 0;
}

int run(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[0] == "--exit") return std::atoi(words[1].c_str());
  if (words.size() == 1 && words[0] == "--self") {
    auto self = launcher_client::ownExecutablePath();
    if (!self) return 3;
    platform::writeStandardOutput(self.value + "\n" + std::to_string(launcher_client::ownProcessId()) + "\n");
    return 0;
  }
  if (words.size() == 2 && words[0] == "--flood") {
    platform::writeStandardOutput(std::string(std::strtoull(words[1].c_str(), nullptr, 10), 'x'));
    return 0;
  }
  if (words.size() == 2 && words[0] == "--linger") {
    if (const int failed =
            writeFile(platform::joinPath({words[1], "linger.pid"}), std::to_string(launcher_client::ownProcessId()))) {
      return failed;
    }
    platform::sleepNanoseconds(120'000'000'000);
    return 0;
  }

  std::string lines;
  for (const auto& word : words) lines += hex(word) + "\n";
  platform::writeStandardOutput(lines);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "-install-dir" || words[i + 1].empty() || platform::queryStatus(words[i + 1])) continue;
    const std::string header = "pid=" + std::to_string(launcher_client::ownProcessId()) +
                               " session-leader=" + (isSessionLeader() ? "yes" : "no") + "\n";
    return writeFile(platform::joinPath({words[i + 1], "received_arguments.txt"}), header + lines);
  }
  return 0;
}

}  // namespace

// One entry point on every system, as a launcher on the library has.
int main(int argc, char** argv) {
  auto words = launcher_client::programArguments(argc, argv);
  if (!words) {
    platform::writeStandardError(words.err.message + "\n");
    return 2;
  }
  return run(words.value);
}
