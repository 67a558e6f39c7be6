// The updater as the crash-safety tests run it: the very same run, with a plan of faults
// that it reads from UPDATER_TEST_FAULTS and carries out at the platform layer's mutation
// points (launcher_platform/mutation_points.h). Built for the tests only, never shipped.
//
//   trace=<file>       appends "<n> <operation> <subject>" to <file> for every point
//   kill=<n>           ends the process at once, as a crash or a power cut would, before
//                      point <n> acts (exit status 77)
//   block=<n>:<path>   puts a folder holding a file at <path> before point <n> acts (a
//                      file that cannot be created or replaced there from then on)
//   fill=<n>:<path>    fills the volume holding <path> before point <n> acts: writes the
//                      file <path> until the volume has no room left (a real full disk
//                      from then on, until the test removes the file)
//   wait=<n>:<path>    waits before point <n> acts until a file stands at <path>, 5 s at
//                      most (what another process does meanwhile is seen at that point)
//
// Entries are separated by ";"; "block" may be given more than once. Points are numbered from 1 in the order they come;
// writes that follow each other into one file are one point.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher_platform/mutation_points.h"
#include "run/run_control.h"

#ifdef _WIN32
#include <windows.h>

#include "launcher_platform/dll_search_windows.h"
#include "launcher_platform/program_arguments_windows.h"
#include "launcher_platform/wide_text_windows.h"
#endif

namespace {

constexpr int kKilledStatus = 77;

struct blockAt {
  long point = 0;
  std::string path;
};

struct faultPlan {
  std::string trace;
  long kill = 0;
  std::vector<blockAt> blocks;
  blockAt fill;
  blockAt wait;
};

faultPlan plan;
long point = 0;
std::string lastWrite;

[[noreturn]] void endAtOnce() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), kKilledStatus);
#endif
  std::_Exit(kKilledStatus);
}

// Writes `path` until the volume refuses more: whatever the run writes next finds no room.
void fillVolume(const std::string& path) {
#ifdef _WIN32
  std::FILE* file = _wfopen(updater::platform::widenUtf8(path).c_str(), L"wb");
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
  if (file == nullptr) return;
  std::setvbuf(file, nullptr, _IONBF, 0);
  static const std::vector<char> zeros(64 * 1024, '\0');
  // Large pieces first, then small ones for the last partial block.
  for (const std::size_t piece : {zeros.size(), std::size_t{512}, std::size_t{1}}) {
    while (std::fwrite(zeros.data(), 1, piece, file) == piece) {
    }
    std::clearerr(file);
  }
  std::fclose(file);
}

void atMutation(std::string_view operation, std::string_view subject) {
  if (operation == "write") {
    if (subject == lastWrite) return;
    lastWrite = subject;
  } else {
    lastWrite.clear();
  }
  ++point;
  if (!plan.trace.empty()) {
    std::ofstream(plan.trace, std::ios::app | std::ios::binary) << point << ' ' << operation << ' ' << subject << '\n';
  }
  for (const auto& block : plan.blocks) {
    if (block.point != point) continue;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::u8path(block.path) / "blocked", ignored);
  }
  if (plan.fill.point == point) fillVolume(plan.fill.path);
  if (plan.wait.point == point) {
    std::error_code missing;
    for (int tenths = 0; tenths < 50 && !std::filesystem::exists(std::filesystem::u8path(plan.wait.path), missing);
         ++tenths) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (point == plan.kill) endAtOnce();
}

std::string environmentText() {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(L"UPDATER_TEST_FAULTS");
  return value == nullptr ? std::string() : updater::platform::narrowToUtf8(value);
#else
  const char* value = std::getenv("UPDATER_TEST_FAULTS");
  return value == nullptr ? std::string() : std::string(value);
#endif
}

void readPlan() {
  const std::string text = environmentText();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = entry.substr(0, equals);
    const std::string value = entry.substr(equals + 1);
    if (name == "trace") plan.trace = value;
    if (name == "kill") plan.kill = std::atol(value.c_str());
    if (name == "fill") {
      const std::size_t colon = value.find(':');
      if (colon != std::string::npos) plan.fill = {std::atol(value.substr(0, colon).c_str()), value.substr(colon + 1)};
    }
    if (name == "wait") {
      const std::size_t colon = value.find(':');
      if (colon != std::string::npos) plan.wait = {std::atol(value.substr(0, colon).c_str()), value.substr(colon + 1)};
    }
    if (name == "block") {
      const std::size_t colon = value.find(':');
      if (colon != std::string::npos)
        plan.blocks.push_back({std::atol(value.substr(0, colon).c_str()), value.substr(colon + 1)});
    }
  }
  updater::platform::setMutationObserver(atMutation);
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::platform::restrictDllSearchToSystemFolder();
  readPlan();
  const auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) {
    return updater::rejectCommandLine(given.Program,
                                      "argument " + std::to_string(given.FirstInvalid) + " is not valid UTF-16");
  }
  std::vector<std::string> arguments{given.Program};
  arguments.insert(arguments.end(), given.Words.begin(), given.Words.end());
  return updater::runUpdater(arguments);
}
#else
int main(int argc, char** argv) {
  readPlan();
  return updater::runUpdater(std::vector<std::string>(argv, argv + argc));
}
#endif
