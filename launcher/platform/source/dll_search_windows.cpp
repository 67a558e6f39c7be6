#include "launcher_platform/dll_search_windows.h"

#include <windows.h>

namespace updater::platform {

bool restrictDllSearchToSystemFolder() {
  // Looked up by name: the function arrived with an update to Windows 7, and a static
  // import of it would stop the program from starting at all where it is missing.
  using setDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set = kernel == nullptr ? nullptr
                                     : reinterpret_cast<setDefaultDllDirectories>(
                                           reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set != nullptr && set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  SetDllDirectoryW(L"");
  return false;
}

}  // namespace updater::platform
