#include <unistd.h>

#include <climits>

#include "platform/paths.h"

namespace updater::platform {

const char kPathSeparator = '/';

std::string absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return joinPath({path});
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return joinPath({buffer, path});
}

}  // namespace updater::platform
