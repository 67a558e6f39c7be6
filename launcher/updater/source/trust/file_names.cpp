#include <string>

#include "common/windows_path_names.h"
#include "trust/manifest.h"

namespace updater {

std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  std::string text(path);
  for (auto& c : text) {
    if (c == '/') c = '\\';
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  text.erase(0, windowsVolumeLength(text));
  const auto slash = text.find_last_of('\\');
  if (slash != std::string::npos) text.erase(0, slash + 1);
  if (text.empty()) return "\\";
  return text;
}

}  // namespace updater
