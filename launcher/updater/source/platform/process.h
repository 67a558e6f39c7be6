// Child processes and waiting on other processes by identifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace updater::platform {

struct processHandle {
  std::intptr_t native = -1;  // HANDLE on Windows, pid on POSIX
};

// Starts `program` (as named: no search of the working directory) with `arguments`, in
// `workingDirectory`, with the null device as standard input, output and error, and no
// other handle of ours inherited.
result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory);
// Forcibly ends the process; the outcome is not reported.
void terminateProcess(processHandle process);
// Waits until the process has ended, ignoring its status.
void waitForExit(processHandle process);

// A process opened only to wait on it (Windows: a SYNCHRONIZE handle; Linux: a pidfd).
struct waitHandle {
  std::intptr_t native = -1;
};

constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// False when the process could not be opened, for whatever reason.
bool openProcessForWait(std::int32_t pid, waitHandle& handle);
// One blocking wait; returns kWaitObject0, kWaitTimeout or another (failure) value.
std::uint32_t waitOnProcess(waitHandle handle, std::uint32_t milliseconds);
void closeWaitHandle(waitHandle handle);

}  // namespace updater::platform
