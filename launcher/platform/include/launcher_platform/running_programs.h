// Which processes run from the files of a folder: what a launcher hands to the updater's
// -wait-pid, so that no program of the install keeps running from a file that an update
// replaces (Linux) or holds one open so that it cannot be replaced (Windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_platform/error.h"

namespace updater::platform {

struct runningProgram {
  std::int32_t ProcessId = 0;
  std::string Executable;  // the file it runs from, as the system names it
};

// Every process that this process may look at whose executable file lies in `folder` or
// below it, the calling process included, in no particular order: on Linux from each
// /proc/<pid>/exe (a program whose file was replaced since it started counts too, under
// the name it had), on Windows from a snapshot of the processes and the image path of
// each. Processes that cannot be looked at (another user's, ones that end meanwhile) are
// left out. An error only when the list itself cannot be had.
result<std::vector<runningProgram>> programsRunningFrom(const std::string& folder);

}  // namespace updater::platform
