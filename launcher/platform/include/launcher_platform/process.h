// Child processes and waiting on other processes by identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher_platform/error.h"

namespace updater::platform {

struct processHandle {
  std::intptr_t native = -1;  // HANDLE on Windows, pid on POSIX
  std::intptr_t group = -1;   // its job object (Windows) or process group (POSIX), if any
  bool reaped = false;        // POSIX: its exit status was collected (exitCodeIfEnded)
};

// Whether a program can be started with `path` as its working directory. Windows takes
// one of at most 258 characters in its full form (MAX_PATH less the separator that ends
// it and the terminating null), whatever the system's long-path setting; POSIX one of
// fewer than PATH_MAX bytes. The error names the path and the limit.
error checkWorkingDirectory(const std::string& path);

// Starts `program` (as named: no search of the working directory) with `arguments`, in
// `workingDirectory`, with the null device as standard input, output and error, and no
// other handle of ours inherited.
result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory);
// Starts like startProcess, with the child inside a group of its own that everything it
// starts joins too, and that nothing it starts can leave until allowLeavingGroup: a job
// object on Windows that does not allow breakaway (not ended when we close it, so that
// the group lives on after we exit); on POSIX a process group that it leads, with this
// process made a child subreaper first, so that whatever the child starts stays our
// descendant even when it leaves the group or the session. When the group cannot be
// made, the child is started all the same; `groupFailure` says why.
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

// From now on the members of the process's group may start processes outside it
// (Windows: the job allows breakaway, so that a confirmed launcher can start the next
// updater outside it); nothing on POSIX.
void allowLeavingGroup(processHandle process);

// The exit code of the process when it has ended (on POSIX it is reaped then, and the
// handle remembers that), nothing while it runs. A process that a signal ended gives
// 128 plus the signal's number; on Windows the code is the system's unsigned 32-bit value
// (a crash gives 3221225477, 0xC0000005, not a negative number).
std::optional<std::int64_t> exitCodeIfEnded(processHandle& process);

// Forcibly ends the process's whole group (the process alone when it has none), then
// waits up to `timeoutNanoseconds` until every member is gone. On POSIX this includes
// every descendant of this process, also those that left the group or the session. False
// when some still run.
bool terminateGroupAndWait(processHandle process, std::int64_t timeoutNanoseconds);

// What a process that was run to its end left: its exit status and what it wrote on
// standard output (the first kCapturedOutputLimit bytes; the rest is read and dropped).
struct finishedProcess {
  int exitStatus = 0;
  std::string standardOutput;
};
constexpr std::size_t kCapturedOutputLimit = 64 * 1024;

// Starts `program` as startProcess does, but with a pipe for standard output, and waits
// for it to end while reading that pipe. A process still running after
// `timeoutNanoseconds` is ended forcibly and the result is an error, as is one that a
// signal ended (POSIX).
result<finishedProcess> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, std::int64_t timeoutNanoseconds);

// Starts `program` as startProcess does, detached from us, so that it keeps running when
// we end: in a session of its own (POSIX), or without our console, in a process group of
// its own and outside our job where the job allows that (Windows). Returns its process
// identifier; we keep no handle to it. On POSIX it stays our child until we end, so a
// caller that goes on running reaps it with waitpid once it has ended.
result<std::int32_t> startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory);

// The identifier of the calling process.
std::int32_t currentProcessId();
// The identifier of a process that we started.
std::int32_t processIdOf(processHandle process);

// A process opened only to wait on it (Windows: a SYNCHRONIZE handle; Linux: a pidfd).
struct waitHandle {
  std::intptr_t native = -1;
  std::int32_t pid = 0;  // POSIX without process descriptors: the identifier, checked by polling
};

// How one wait on a process ended. A failed wait carries the value the system gave, for
// its message (Windows: the wait's own result; POSIX: 0xffffffff).
enum class waitOutcome { ended, timedOut, failed };
struct waitResult {
  waitOutcome Outcome = waitOutcome::failed;
  std::uint32_t FailureCode = 0;
};

// False when the process could not be opened, for whatever reason. On Linux a kernel
// without pidfd_open (or a sandbox that refuses it) still gives a handle: the wait then
// checks the identifier every 100 ms instead of blocking, and a process that no longer
// answers has ended.
bool openProcessForWait(std::int32_t pid, waitHandle& handle);
// One blocking wait of at most `milliseconds`.
waitResult waitOnProcess(waitHandle handle, std::uint32_t milliseconds);
void closeWaitHandle(waitHandle handle);

}  // namespace updater::platform
