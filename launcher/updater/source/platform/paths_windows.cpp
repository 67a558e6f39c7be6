#include <windows.h>

#include "platform/paths.h"
#include "platform/wide_text_windows.h"

namespace updater::platform {

// Windows accepts "/" too, but names built by the program use the native separator.
const char kPathSeparator = '\\';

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
