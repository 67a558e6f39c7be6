// Standard output and error of a windowless program: the handles exist only when the
// caller redirected them, so a missing handle or a failed write is silently ignored.
#include <windows.h>

#include <algorithm>

#include "launcher_platform/console.h"

namespace updater::platform {
namespace {

void writeTo(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  // The bytes go out as they are (UTF-8); a pipe or file reader sees exactly them.
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 64u * 1024u));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
}

}  // namespace

void writeStandardOutput(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeStandardError(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace updater::platform
