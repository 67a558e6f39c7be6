// Windows: a snapshot of the processes, and the image path of each that we may query.
#include "launcher_platform/running_programs.h"

#include <windows.h>
#include <tlhelp32.h>

#include "launcher_platform/paths.h"
#include "launcher_platform/wide_text_windows.h"

namespace updater::platform {
namespace {

// The full Win32 path of the process's image; "" when it cannot be had.
std::string imageOf(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  const BOOL named = QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
  CloseHandle(process);
  if (!named) return {};
  buffer.resize(size);
  return narrowToUtf8(buffer);
}

// Whether `path` lies below `root` (both cleaned by the same rules), by the system's
// comparison of names.
bool liesBelow(const std::string& path, const std::string& root) {
  if (path.size() <= root.size() + 1 || path[root.size()] != '\\') return false;
  return samePathText(std::string_view(path).substr(0, root.size()), root);
}

}  // namespace

result<std::vector<runningProgram>> programsRunningFrom(const std::string& folder) {
  std::string root = joinPath({absolutePath(folder)});
  if (!root.empty() && root.back() == '\\') root.pop_back();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return {{}, fail("process snapshot: " + systemErrorText(GetLastError()))};
  }
  std::vector<runningProgram> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == 0) continue;
    const std::string image = joinPath({imageOf(entry.th32ProcessID)});
    if (!image.empty() && liesBelow(image, root)) {
      found.push_back({static_cast<std::int32_t>(entry.th32ProcessID), image});
    }
  }
  CloseHandle(snapshot);
  return {std::move(found), ok()};
}

}  // namespace updater::platform
