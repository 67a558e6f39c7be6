// Child processes on Windows, and waiting on a process known only by its identifier.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>

#include "launcher_platform/command_line_quoting.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/process.h"
#include "launcher_platform/wide_text_windows.h"

namespace updater::platform {
namespace {

HANDLE toHandle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// -1 is also the pseudo-handle of our own process: terminating or waiting on it would
// end or hang the updater itself.
bool isUsable(std::intptr_t native) { return native != -1 && native != 0; }

error startFailure(const std::string& program, DWORD code) {
  return fail("start " + program + ": " + systemErrorText(code));
}

// An inheritable handle to the null device, closed when it goes out of scope (the child
// has its own copy by then).
class nullDevice {
 public:
  explicit nullDevice(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    handle_ = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  }
  nullDevice(const nullDevice&) = delete;
  nullDevice& operator=(const nullDevice&) = delete;
  ~nullDevice() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Exact conversion for what the child is started with: a name or argument must reach it
// as given or not at all.
bool widenForChild(const std::string& text, std::wstring& wide, DWORD& code) {
  if (text.find('\0') != std::string::npos) {
    code = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!widenUtf8Exact(text, wide)) {
    code = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  return true;
}

// How a child is started beyond its program, arguments and working directory.
struct childSetup {
  HANDLE standardOutput = nullptr;  // an inheritable handle for its standard output; null: the null device
  DWORD flags = 0;                  // creation flags
};

// A started child, or the error and the system's code for it.
struct startedChild {
  PROCESS_INFORMATION value{};
  error err;
  DWORD code = ERROR_SUCCESS;
  explicit operator bool() const { return !err.failed; }
};

startedChild startFailed(const std::string& program, DWORD code) {
  startedChild failed;
  failed.err = startFailure(program, code);
  failed.code = code;
  return failed;
}

// The longest full path that CreateProcessW takes as a working directory: with the
// separator that ends it and the terminating null it must fit in MAX_PATH.
constexpr std::size_t kLongestWorkingDirectory = MAX_PATH - 2;

startedChild createChild(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, const childSetup& setup) {
  // A longer one is refused by the system (and wine has been seen to abort on one).
  if (!workingDirectory.empty()) {
    if (error e = checkWorkingDirectory(workingDirectory)) {
      startedChild failed;
      failed.err = fail("start " + program + ": " + e.message);
      failed.code = ERROR_FILENAME_EXCED_RANGE;
      return failed;
    }
  }
  DWORD code = ERROR_SUCCESS;
  std::wstring application;
  std::wstring commandLine;
  std::wstring directory;
  if (!widenForChild(program, application, code)) return startFailed(program, code);
  if (!widenForChild(composeCommandLine(program, arguments), commandLine, code) ||
      !widenForChild(workingDirectory, directory, code)) {
    return startFailed(program, code);
  }

  const nullDevice input(GENERIC_READ);
  const nullDevice output(GENERIC_WRITE);
  const nullDevice errors(GENERIC_WRITE);
  for (const nullDevice* device : {&input, &output, &errors}) {
    if (device->get() == INVALID_HANDLE_VALUE) return startFailed(program, GetLastError());
  }
  const HANDLE standardOutput = setup.standardOutput != nullptr ? setup.standardOutput : output.get();

  // Handle inheritance must be on for the standard handles, so the child is limited to
  // exactly these three: no other handle of ours (and none that another thread makes
  // inheritable meanwhile) reaches it.
  HANDLE inherited[] = {input.get(), standardOutput, errors.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::unique_ptr<unsigned char[]> listMemory(new (std::nothrow) unsigned char[listSize]);
  if (listSize == 0 || !listMemory) return startFailed(program, ERROR_NOT_ENOUGH_MEMORY);
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.get());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) return startFailed(program, GetLastError());
  struct listCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~listCleanup() { DeleteProcThreadAttributeList(list); }
  } const cleanup{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return startFailed(program, GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = standardOutput;
  startup.StartupInfo.hStdError = errors.get();
  startup.lpAttributeList = attributes;

  // The program goes in lpApplicationName, so the system starts that file and nothing
  // found by searching; the environment is ours (NULL).
  startedChild started;
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | setup.flags, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started.value)) {
    return startFailed(program, GetLastError());
  }
  return started;
}

// Appends what the pipe holds now, up to the capture limit; false at its end (every
// writer has closed it) or on an error. Returns after a bounded amount even while the
// child keeps writing, so that the caller's time limit still counts.
bool readAvailable(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  for (int reads = 0; reads < 64; ++reads) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr) || read == 0) return false;
    const std::size_t room = kCapturedOutputLimit - std::min(sink.size(), kCapturedOutputLimit);
    sink.append(buffer, std::min<std::size_t>(read, room));
  }
  return true;
}

// A job for a launcher and everything it starts. It is not ended when its last handle
// closes, so a confirmed launcher outlives us. It has no limits at all, breakaway
// included: a member that asks to start a process outside it (CREATE_BREAKAWAY_FROM_JOB)
// is refused with access denied (also by wine), so nothing escapes the termination of an
// unconfirmed launcher. allowLeavingGroup lifts that once the launcher has confirmed.
HANDLE newLauncherJob(DWORD& code) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) code = GetLastError();
  return job;
}

DWORD activeProcessesIn(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

// The three wait functions are found by name at their first use and kept.
template <class Function>
Function kernelFunction(const char* name) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // The detour through void(*)() keeps the cast free of function-type warnings.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

using openProcessFunction = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
using waitFunction = DWORD(WINAPI*)(HANDLE, DWORD);
using closeFunction = BOOL(WINAPI*)(HANDLE);

}  // namespace

error checkWorkingDirectory(const std::string& path) {
  std::wstring wide;
  if (!widenUtf8Exact(path, wide) || wide.empty()) return fail("working directory " + path + ": not a valid name");
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fail("working directory " + path + ": " + systemErrorText(GetLastError()));
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed)
    return fail("working directory " + path + ": " + systemErrorText(GetLastError()));
  full.resize(length);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.size() <= kLongestWorkingDirectory) return ok();
  return fail("working directory " + path + ": " + std::to_string(full.size()) + " characters, more than the " +
              std::to_string(kLongestWorkingDirectory) + " a working directory may have on Windows");
}

result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
  // No console window appears for a console program.
  auto started = createChild(program, arguments, workingDirectory, {nullptr, CREATE_NO_WINDOW});
  if (!started) return {processHandle{}, started.err};
  CloseHandle(started.value.hThread);
  return {processHandle{reinterpret_cast<std::intptr_t>(started.value.hProcess)}, ok()};
}

result<startedInGroup> startProcessInGroup(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  // Suspended until it is in its job, so that it starts nothing outside the job.
  auto started = createChild(program, arguments, workingDirectory, {nullptr, CREATE_NO_WINDOW | CREATE_SUSPENDED});
  if (!started) return {{}, started.err};
  startedInGroup outcome;
  outcome.process.native = reinterpret_cast<std::intptr_t>(started.value.hProcess);
  DWORD code = ERROR_SUCCESS;
  HANDLE job = newLauncherJob(code);
  if (job != nullptr && !AssignProcessToJobObject(job, started.value.hProcess)) {
    code = GetLastError();
    CloseHandle(job);
    job = nullptr;
  }
  if (job != nullptr) {
    outcome.process.group = reinterpret_cast<std::intptr_t>(job);
  } else {
    outcome.groupFailure = fail("job for " + program + ": " + systemErrorText(code));
  }
  ResumeThread(started.value.hThread);
  CloseHandle(started.value.hThread);
  return {outcome, ok()};
}

void allowLeavingGroup(processHandle process) {
  if (!isUsable(process.group)) return;
  const HANDLE job = toHandle(process.group);
  // Only this flag changes: whatever else the job limits stays as it is.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) return;
  limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  (void)SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

std::optional<std::int64_t> exitCodeIfEnded(processHandle& process) {
  if (!isUsable(process.native)) return std::nullopt;
  if (WaitForSingleObject(toHandle(process.native), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(toHandle(process.native), &code)) return std::nullopt;
  return static_cast<std::int64_t>(code);
}

bool terminateGroupAndWait(processHandle process, std::int64_t timeoutNanoseconds) {
  if (!isUsable(process.native)) return true;
  const std::int64_t deadline = steadyNowNanoseconds() + (timeoutNanoseconds > 0 ? timeoutNanoseconds : 0);
  auto remainingMilliseconds = [&]() -> DWORD {
    const std::int64_t left = deadline - steadyNowNanoseconds();
    return left <= 0 ? 0 : static_cast<DWORD>(left / 1'000'000);
  };
  const HANDLE job = isUsable(process.group) ? toHandle(process.group) : nullptr;
  if (job != nullptr) TerminateJobObject(job, 1);
  TerminateProcess(toHandle(process.native), 1);
  bool gone = WaitForSingleObject(toHandle(process.native), remainingMilliseconds()) == WAIT_OBJECT_0;
  if (job != nullptr) {
    // Termination of the other members completes in the background.
    while (activeProcessesIn(job) != 0 && remainingMilliseconds() > 0) Sleep(20);
    gone = gone && activeProcessesIn(job) == 0;
    CloseHandle(job);
  }
  CloseHandle(toHandle(process.native));
  return gone;
}

result<finishedProcess> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, std::int64_t timeoutNanoseconds) {
  const std::int64_t deadline = steadyNowNanoseconds() + timeoutNanoseconds;
  // Only the child's end is inheritable, and only the child gets it (the handle list).
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  if (!CreatePipe(&reading, &writing, &inheritable, 0)) return {{}, startFailure(program, GetLastError())};
  SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
  auto started = createChild(program, arguments, workingDirectory, {writing, CREATE_NO_WINDOW});
  CloseHandle(writing);
  if (!started) {
    CloseHandle(reading);
    return {{}, started.err};
  }
  CloseHandle(started.value.hThread);
  const HANDLE process = started.value.hProcess;

  // Anonymous pipes cannot be waited on, so the pipe is emptied between short waits on
  // the process.
  finishedProcess outcome;
  bool piped = true;
  bool finished = false;
  for (;;) {
    if (piped) piped = readAvailable(reading, outcome.standardOutput);
    if (finished) break;
    const std::int64_t now = steadyNowNanoseconds();
    if (now >= deadline) break;
    const std::int64_t remainingMs = (deadline - now + 999'999) / 1'000'000;
    // Once it has ended, one more pass reads what it wrote last.
    finished =
        WaitForSingleObject(process, static_cast<DWORD>(std::min<std::int64_t>(remainingMs, 10))) == WAIT_OBJECT_0;
  }
  CloseHandle(reading);
  if (!finished) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    return {{}, fail(program + " did not end within " + std::to_string(timeoutNanoseconds / 1'000'000) + " ms")};
  }
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code) != 0;
  const DWORD reason = GetLastError();
  CloseHandle(process);
  if (!known) return {{}, fail(program + ": exit status: " + systemErrorText(reason))};
  outcome.exitStatus = static_cast<int>(code);
  return {std::move(outcome), ok()};
}

result<std::int32_t> startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
  // Without our console (DETACHED_PROCESS), out of reach of the console signals sent to
  // our group, and outside our job so that closing the job does not end it. A job that
  // forbids leaving makes the start fail with access denied: then it starts inside.
  constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto started = createChild(program, arguments, workingDirectory, {nullptr, kDetached | CREATE_BREAKAWAY_FROM_JOB});
  if (!started && started.code == ERROR_ACCESS_DENIED) {
    started = createChild(program, arguments, workingDirectory, {nullptr, kDetached});
  }
  if (!started) return {{}, started.err};
  CloseHandle(started.value.hThread);
  CloseHandle(started.value.hProcess);
  return {static_cast<std::int32_t>(started.value.dwProcessId), ok()};
}

std::int32_t currentProcessId() { return static_cast<std::int32_t>(GetCurrentProcessId()); }

std::int32_t processIdOf(processHandle process) {
  return isUsable(process.native) ? static_cast<std::int32_t>(GetProcessId(toHandle(process.native))) : 0;
}

void terminateProcess(processHandle process) {
  if (!isUsable(process.native)) return;
  TerminateProcess(toHandle(process.native), 1);
}

void waitForExit(processHandle process) {
  if (!isUsable(process.native)) return;
  WaitForSingleObject(toHandle(process.native), INFINITE);
  CloseHandle(toHandle(process.native));
}

bool openProcessForWait(std::int32_t pid, waitHandle& handle) {
  static const auto openProcess = kernelFunction<openProcessFunction>("OpenProcess");
  handle.native = -1;
  if (openProcess == nullptr) return false;
  // SYNCHRONIZE is all a wait needs, and the least a process must grant us.
  const HANDLE opened = openProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (opened == nullptr) return false;
  handle.native = reinterpret_cast<std::intptr_t>(opened);
  return true;
}

waitResult waitOnProcess(waitHandle handle, std::uint32_t milliseconds) {
  static const auto waitForSingleObject = kernelFunction<waitFunction>("WaitForSingleObject");
  if (waitForSingleObject == nullptr || !isUsable(handle.native)) return {waitOutcome::failed, WAIT_FAILED};
  const DWORD outcome = waitForSingleObject(toHandle(handle.native), milliseconds);
  if (outcome == WAIT_OBJECT_0) return {waitOutcome::ended, 0};
  if (outcome == WAIT_TIMEOUT) return {waitOutcome::timedOut, 0};
  return {waitOutcome::failed, outcome};
}

void closeWaitHandle(waitHandle handle) {
  static const auto closeHandle = kernelFunction<closeFunction>("CloseHandle");
  if (closeHandle == nullptr || !isUsable(handle.native)) return;
  closeHandle(toHandle(handle.native));
}

}  // namespace updater::platform
