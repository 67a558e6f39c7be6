/*
 * Derives bare file names from path texts and joins them to a directory, so that only the last
 * element of an entry's source or target reaches the path.
 */
#include <string>

#include "launcher_platform/windows_path_names.h"
#include "launcher_platform/paths.h"
#include "trust/manifest.h"

namespace updater {

std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  std::string text(path);
  for (auto& c : text) {
    if (c == '/') c = '\\';
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  // Trailing separators are already gone here, so "a/b.exe/" arrives as "a\b.exe" and leaves as
  // "b.exe".
  text.erase(0, windowsVolumeLength(text));
  const auto slash = text.find_last_of('\\');
  if (slash != std::string::npos) text.erase(0, slash + 1);
  if (text.empty()) return "\\";
  return text;
}

std::string stagedPath(std::string_view stageDir, const updateFile& entry) {
  return platform::joinPath({stageDir, "files", stagedFileName(entry)});
}

std::string targetPathIn(std::string_view directory, std::string_view target) {
  return platform::joinPath({directory, installFileName(target)});
}

}  // namespace updater
