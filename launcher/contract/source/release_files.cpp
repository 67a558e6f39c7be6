/*
 * Reduces a path with either kind of slash to its last element, which names the file under the
 * stage's "files" folder; install targets are named through installFileName instead.
 */
#include "launcher_contract/release_files.h"

#include "launcher_platform/paths.h"
#include "launcher_platform/windows_path_names.h"

namespace updater {

std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  std::string text(path);
  for (auto& c : text) {
    if (c == '/') c = '\\';
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  // Trailing separators are already gone here: "a/b/" has become "a\b" and yields "b", while "/"
  // is empty by now and yields "\".
  text.erase(0, windowsVolumeLength(text));
  const auto slash = text.find_last_of('\\');
  if (slash != std::string::npos) text.erase(0, slash + 1);
  if (text.empty()) return "\\";
  return text;
}

std::string targetPathIn(std::string_view directory, std::string_view target) {
  return platform::joinPath({directory, installFileName(target)});
}

std::string stagedFilePath(std::string_view stageDir, std::string_view source) {
  return platform::joinPath({stageDir, "files", lastPathElement(source)});
}

}  // namespace updater
