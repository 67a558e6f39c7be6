// The Windows entry point: a windowless (GUI subsystem) program, so no console appears.
// The command line is split by the same rules that composeCommandLine writes for.
#include <windows.h>

#include <string>
#include <vector>

#include "launcher_platform/dll_search_windows.h"
#include "launcher_platform/program_arguments_windows.h"
#include "run/run_control.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name, the cryptographic library's entropy
  // gathering included.
  updater::platform::restrictDllSearchToSystemFolder();

  const auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) {
    return updater::rejectCommandLine(given.Program,
                                      "argument " + std::to_string(given.FirstInvalid) + " is not valid UTF-16");
  }
  std::vector<std::string> arguments{given.Program};
  arguments.insert(arguments.end(), given.Words.begin(), given.Words.end());
  return updater::runUpdater(arguments);
}
