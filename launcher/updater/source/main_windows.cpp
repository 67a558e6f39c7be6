// The Windows entry point: a windowless (GUI subsystem) program, so no console appears.
// The command line is split by the same rules that composeCommandLine writes for.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/wide_text_windows.h"
#include "run/run_control.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words != nullptr) {
    arguments.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) arguments.push_back(updater::platform::narrowToUtf8(words[index]));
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
  return updater::runUpdater(arguments);
}
