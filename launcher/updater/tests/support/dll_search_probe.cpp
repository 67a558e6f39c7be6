// dll_search_probe: loads a DLL by name the way a library inside a program would, after
// the entry points' restriction of the DLL search when told "restricted". Prints
// "planted" when the copy it found is a planted one (it exports plantedLibraryMarker),
// "system" for any other copy and "none" when nothing was found.
#include <windows.h>

#include <string_view>

#include "launcher_platform/dll_search_windows.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (std::wstring_view(argv[1]) == L"restricted") updater::platform::restrictDllSearchToSystemFolder();
  const HMODULE library = LoadLibraryW(argv[2]);
  const char* found = library == nullptr                                           ? "none\n"
                      : GetProcAddress(library, "plantedLibraryMarker") != nullptr ? "planted\n"
                                                                                   : "system\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), found, static_cast<DWORD>(std::string_view(found).size()), &written,
            nullptr);
  return 0;
}
