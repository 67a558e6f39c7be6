// The signer's entry point on Windows: DLLs from the system folder only, and the
// arguments read as UTF-16 and refused when one is not valid.
#include <string>

#include "launcher_platform/console.h"
#include "launcher_platform/dll_search_windows.h"
#include "launcher_platform/program_arguments_windows.h"
#include "update_signer/program_run.h"

int wmain(int, wchar_t**) {
  updater::platform::restrictDllSearchToSystemFolder();
  const auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) {
    updater::platform::writeStandardError("argument " + std::to_string(given.FirstInvalid) + " is not valid UTF-16\n");
    return 2;
  }
  return updater::signer::runProgram(given.Words);
}
