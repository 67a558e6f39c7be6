// Child processes and waiting on other processes by identifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace updater::platform {

struct processHandle {
  std::intptr_t native = -1;  // HANDLE on Windows, pid on POSIX
  std::intptr_t group = -1;   // its job object (Windows) or process group (POSIX), if any
};

// Starts `program` (as named: no search of the working directory) with `arguments`, in
// `workingDirectory`, with the null device as standard input, output and error, and no
// other handle of ours inherited.
result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory);
// Starts like startProcess, with the child inside a group of its own that everything it
// starts joins too: a job object on Windows (not ended when we close it, so that the
// group lives on after we exit), a process group that it leads on POSIX. When the group
// cannot be made, the child is started all the same; `groupFailure` says why.
struct startedInGroup {
  processHandle process;
  error groupFailure;
};
result<startedInGroup> startProcessInGroup(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory);

// Forcibly ends the process; the outcome is not reported.
void terminateProcess(processHandle process);
// Waits until the process has ended, ignoring its status.
void waitForExit(processHandle process);

// Forcibly ends the process's whole group (the process alone when it has none), then
// waits up to `timeoutNanoseconds` until every member is gone. False when some still run.
bool terminateGroupAndWait(processHandle process, std::int64_t timeoutNanoseconds);

// A process opened only to wait on it (Windows: a SYNCHRONIZE handle; Linux: a pidfd).
struct waitHandle {
  std::intptr_t native = -1;
  std::int32_t pid = 0;  // POSIX without process descriptors: the identifier, checked by polling
};

constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// False when the process could not be opened, for whatever reason. On Linux a kernel
// without pidfd_open (or a sandbox that refuses it) still gives a handle: the wait then
// checks the identifier every 100 ms instead of blocking, and a process that no longer
// answers has ended.
bool openProcessForWait(std::int32_t pid, waitHandle& handle);
// One blocking wait; returns kWaitObject0, kWaitTimeout or another (failure) value.
std::uint32_t waitOnProcess(waitHandle handle, std::uint32_t milliseconds);
void closeWaitHandle(waitHandle handle);

}  // namespace updater::platform
