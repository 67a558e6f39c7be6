// What a launcher asks about its own process, the same way on every system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

// The full path of the running program's executable file (UTF-8).
result<std::string> ownExecutablePath();

// The identifier of the calling process, for the updater's -wait-pid.
std::int32_t ownProcessId();

// Starts this program again with `arguments`, in `workingDirectory`, detached from this
// process (which should then exit): what a launcher does when a recovery put back the
// files it runs from. Returns the new process's identifier.
result<std::int32_t> startOwnProgramAgain(const std::vector<std::string>& arguments,
                                          const std::string& workingDirectory);

// The program's arguments after its name, as UTF-8. On Windows they are read from the
// process's UTF-16 command line (argc and argv, in the system's code page, are not used:
// from wWinMain pass 0 and nullptr), split by the rules the updater splits its own with;
// an argument that is not valid UTF-16 is an error naming its position. Elsewhere they
// are argv's bytes as given.
result<std::vector<std::string>> programArguments(int argc, const char* const* argv);

// Windows: limits the search for a DLL that the program loads by name to the system
// folder, so that a DLL planted beside the launcher or in the working directory is never
// loaded. Call it first thing in the entry point. False when the system lacks that
// setting (only the working directory is then taken off the search). Elsewhere nothing
// to do: true.
bool restrictDllSearchToSystemFolder();

}  // namespace launcher_client
