// test_child: a stand-in for the updater in the library's tests. It splits its command
// line as the updater does (CommandLineToArgvW on Windows) and reports what it received:
//   test_child [words...]        prints each word in hexadecimal, one a line; when the
//                                words hold "-install-dir <dir>" and that folder exists,
//                                also writes "pid=<n> session-leader=<yes|no>" and the
//                                same lines to <dir>/received_arguments.txt (through a
//                                rename)
//   test_child --exit <n>        ends with status n
//   test_child --flood <n>       writes n bytes on standard output
//   test_child --linger <dir>    writes <dir>/linger.pid, then sleeps for two minutes
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/replace_through_temporary.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text_windows.h"
#else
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
  return replaceThroughTemporary(path, 0644, [&](platform::fileHandle f) { return platform::writeAll(f, text); }) ? 3 : 0;
}

int run(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[0] == "--exit") return std::atoi(words[1].c_str());
  if (words.size() == 2 && words[0] == "--flood") {
    platform::writeStandardOutput(std::string(std::strtoull(words[1].c_str(), nullptr, 10), 'x'));
    return 0;
  }
  if (words.size() == 2 && words[0] == "--linger") {
    if (const int failed = writeFile(platform::joinPath({words[1], "linger.pid"}), std::to_string(platform::currentProcessId()))) {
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
    const std::string header = "pid=" + std::to_string(platform::currentProcessId()) +
                               " session-leader=" + (isSessionLeader() ? "yes" : "no") + "\n";
    return writeFile(platform::joinPath({words[i + 1], "received_arguments.txt"}), header + lines);
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> words;
  if (split != nullptr) {
    for (int i = 1; i < count; ++i) words.push_back(updater::platform::narrowToUtf8(split[i]));
    LocalFree(split);
  }
  return run(words);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }
#endif
