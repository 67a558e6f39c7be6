#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/paths.h"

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
  return {std::string(buffer, static_cast<std::size_t>(length)), ok()};
}

}  // namespace updater::platform
