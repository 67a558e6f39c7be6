// The Windows entry point: a windowless (GUI subsystem) program, so no console appears.
// The command line is split by the same rules that composeCommandLine writes for.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/dll_search_windows.h"
#include "platform/wide_text_windows.h"
#include "run/run_control.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name, the cryptographic library's entropy
  // gathering included.
  updater::platform::restrictDllSearchToSystemFolder();

  std::vector<std::string> arguments;
  int invalid = 0;  // position of the first argument that is not valid UTF-16, from 1
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words != nullptr) {
    arguments.reserve(static_cast<std::size_t>(count));
    // The program's own name is only ever shown, so it may be converted loosely; every
    // other argument must convert exactly, or a path could name another folder.
    if (count > 0) arguments.push_back(updater::platform::narrowToUtf8(words[0]));
    for (int index = 1; index < count; ++index) {
      std::string argument;
      if (!updater::platform::narrowToUtf8Exact(words[index], argument) && invalid == 0) invalid = index;
      arguments.push_back(std::move(argument));
    }
    LocalFree(words);
  }
  if (arguments.empty()) {
    // Only when the system could not split the line: carry on with our own name and no
    // arguments, so that the run reports the missing arguments in its usual way.
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length < self.size() ? length : 0);
    arguments.push_back(updater::platform::narrowToUtf8(self));
  }
  if (invalid != 0) {
    return updater::rejectCommandLine(arguments.front(), "argument " + std::to_string(invalid) + " is not valid UTF-16");
  }
  return updater::runUpdater(arguments);
}
