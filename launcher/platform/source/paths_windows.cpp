#include <windows.h>

#include "launcher_platform/paths.h"
#include "launcher_platform/wide_text_windows.h"

namespace updater::platform {

// Windows accepts "/" too, but names built by the program use the native separator.
const char kPathSeparator = '\\';

std::string absolutePath(std::string_view path) {
  std::wstring wide;
  if (!widenUtf8Exact(path, wide) || wide.empty()) wide = widenUtf8(path.empty() ? std::string_view(".") : path);
  // The system resolves the working directory, drive-relative forms ("C:x") included.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::string();
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::string();
  full.resize(length);
  return joinPath({narrowToUtf8(full)});
}

result<std::string> currentExecutablePath() {
  // The call cuts the name short, without saying so beyond filling the whole buffer, when
  // the buffer is too small: grow it until the name fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {{}, fail("GetModuleFileNameW: " + systemErrorText(GetLastError()))};
    if (length < size) {
      buffer.resize(length);
      return {narrowToUtf8(buffer), ok()};
    }
    if (size >= 32768) return {{}, fail("GetModuleFileNameW: path too long")};
  }
}

}  // namespace updater::platform
