// Windows: the arguments come from the UTF-16 command line, split as the updater splits
// its own; argv holds them in the system's code page, which cannot hold every name.
#include "launcher_client/this_process.h"
#include "launcher_platform/dll_search_windows.h"
#include "launcher_platform/program_arguments_windows.h"

namespace launcher_client {

result<std::vector<std::string>> programArguments(int, const char* const*) {
  auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) {
    return {{}, fail("argument " + std::to_string(given.FirstInvalid) + " is not valid UTF-16")};
  }
  return {std::move(given.Words), ok()};
}

bool restrictDllSearchToSystemFolder() { return updater::platform::restrictDllSearchToSystemFolder(); }

}  // namespace launcher_client
