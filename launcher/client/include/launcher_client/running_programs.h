// The processes that run from the files of an install: what a launcher lists with its
// own process identifier in `applyRequest::WaitPIDs` (launcher_client/updater_start.h),
// so that the updater waits for each before it replaces anything. Otherwise a running
// core keeps running from a deleted file on Linux, and holds its file so that the update
// fails with status 8 on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

struct runningProgram {
  std::int32_t ProcessId = 0;
  std::string Executable;  // the file it runs from (UTF-8), as the system names it
};

// Every process other than the calling one whose executable file lies in the install
// folder or below it: the four programs of a release, the files an update moved aside,
// anything else started from there. Linux reads /proc/<pid>/exe (a program whose file an
// update replaced counts, under the file's name); Windows takes a snapshot of the
// processes and the image path of each. Processes that this one may not look at (another
// user's) are not listed. An error only when the processes cannot be listed at all.
result<std::vector<runningProgram>> programsRunningFromInstall(const std::string& installDir);

}  // namespace launcher_client
