// Linux: /proc lists every process, and /proc/<pid>/exe names the file each runs from.
#include "launcher_platform/running_programs.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "launcher_platform/paths.h"

namespace updater::platform {
namespace {

// The folder as /proc names files: absolute, with every link resolved.
std::string canonicalFolder(const std::string& folder) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(folder.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : absolutePath(folder);
}

bool isProcessNumber(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return std::strlen(name) <= 9;
}

// The file a process runs from; "" when it cannot be read.
std::string executableOf(const char* pid) {
  char buffer[PATH_MAX];
  const std::string link = std::string("/proc/") + pid + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  // A file replaced or deleted since the program started keeps its name with this mark.
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.size() > kReplaced.size() &&
      path.compare(path.size() - kReplaced.size(), kReplaced.size(), kReplaced) == 0) {
    path.resize(path.size() - kReplaced.size());
  }
  return path;
}

}  // namespace

result<std::vector<runningProgram>> programsRunningFrom(const std::string& folder) {
  std::string root = canonicalFolder(folder);
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  const auto closeDirectory = [](DIR* directory) { ::closedir(directory); };
  std::unique_ptr<DIR, decltype(closeDirectory)> processes(::opendir("/proc"), closeDirectory);
  if (!processes) return {{}, fail(std::string("opendir /proc: ") + std::strerror(errno))};
  std::vector<runningProgram> found;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!isProcessNumber(entry->d_name)) continue;
    const std::string executable = executableOf(entry->d_name);
    if (executable.size() <= root.size() + 1 || executable.compare(0, root.size(), root) != 0 ||
        (root != "/" && executable[root.size()] != '/')) {
      continue;
    }
    found.push_back({static_cast<std::int32_t>(std::atoi(entry->d_name)), executable});
  }
  return {std::move(found), ok()};
}

}  // namespace updater::platform
