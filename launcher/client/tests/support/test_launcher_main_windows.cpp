// The stand-in launcher's entry point on Windows: windowless, DLLs from the system folder
// only, and the arguments read as UTF-16 (status 2 when one is not valid).
#include <windows.h>

#include "launcher_platform/dll_search_windows.h"
#include "launcher_platform/program_arguments_windows.h"
#include "test_launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::platform::restrictDllSearchToSystemFolder();
  const auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) return 2;
  return runTestLauncher(given.Words);
}
