#include "launcher_platform/paths.h"

#include <vector>

#include "launcher_platform/text.h"
#include "launcher_platform/windows_path_names.h"

namespace updater::platform {
namespace {

bool isSeparator(char c) { return c == kPathSeparator || (kPathSeparator == '\\' && c == '/'); }

// Lexical clean-up of a joined path; the volume prefix (Windows) is kept as it is.
std::string cleanPath(std::string_view path) {
  const std::size_t volumeLength = kPathSeparator == '\\' ? windowsVolumeLength(path) : 0;
  std::string volume(path.substr(0, volumeLength));
  for (auto& c : volume) {
    if (isSeparator(c)) c = kPathSeparator;
  }
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    // A bare UNC volume stays as it is; a drive letter or nothing gets ".".
    if (volumeLength > 1 && isSeparator(path[0]) && isSeparator(path[1])) return volume;
    return volume + ".";
  }
  const bool rooted = isSeparator(rest.front());
  std::vector<std::string_view> parts;
  std::size_t leadingParents = 0;  // ".." elements kept at the start of a relative path
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && isSeparator(rest[pos])) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(pos, end - pos);
    pos = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > leadingParents) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leadingParents;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  if (rooted) out.push_back(kPathSeparator);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(kPathSeparator);
    out.append(parts[i]);
  }
  if (out.size() == volume.size()) out.push_back('.');
  return out;
}

}  // namespace

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (auto element : elements) {
    if (element.empty()) continue;
    if (any) {
      // After a trailing separator the next element's leading ones go: "\" and "a" must
      // not become the network path "\\a".
      if (isSeparator(joined.back())) {
        while (!element.empty() && isSeparator(element.front())) element.remove_prefix(1);
      } else {
        joined.push_back(kPathSeparator);
      }
    }
    joined.append(element);
    any = true;
  }
  if (!any) return "";
  return cleanPath(joined);
}

bool samePathText(std::string_view a, std::string_view b) {
  if (kPathSeparator == '/') return a == b;
  return lowerCase(a) == lowerCase(b);
}

}  // namespace updater::platform
