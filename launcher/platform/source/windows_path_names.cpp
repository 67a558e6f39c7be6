#include "launcher_platform/windows_path_names.h"

namespace updater {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `path` starts with `prefix` (slashes equal backslashes, ASCII case ignored)
// and the prefix is followed by a separator or the end.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = path[i];
    const char b = prefix[i];
    if (isWindowsSeparator(b)) {
      if (!isWindowsSeparator(a)) return false;
    } else if (asciiLower(a) != asciiLower(b)) {
      return false;
    }
  }
  return path.size() == prefix.size() || isWindowsSeparator(path[prefix.size()]);
}

// A UNC volume: everything up to the separator that ends the share name.
std::size_t uncLength(std::string_view path, std::size_t prefixLength) {
  int separators = 0;
  for (std::size_t i = prefixLength; i < path.size(); ++i) {
    if (isWindowsSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

}  // namespace

std::size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isWindowsSeparator(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    // The device name is the element after the prefix.
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (isWindowsSeparator(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isWindowsSeparator(path[1])) return uncLength(path, 2);
  return 0;
}

}  // namespace updater
