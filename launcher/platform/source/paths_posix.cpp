#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "launcher_platform/paths.h"

namespace updater::platform {

const char kPathSeparator = '/';

std::string absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return joinPath({path});
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return joinPath({buffer, path});
}

result<std::string> currentExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return {{}, fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno))};
  if (static_cast<std::size_t>(length) == sizeof buffer) return {{}, fail("readlink /proc/self/exe: path too long")};
  std::string path(buffer, static_cast<std::size_t>(length));
  // Once the file was replaced under the running program (an update, a recovery), the
  // link names the old inode with this mark; the name is still where the program lives.
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.size() > kReplaced.size() &&
      path.compare(path.size() - kReplaced.size(), kReplaced.size(), kReplaced) == 0) {
    path.resize(path.size() - kReplaced.size());
  }
  return {std::move(path), ok()};
}

}  // namespace updater::platform
