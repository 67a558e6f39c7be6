// Child processes on Windows, and waiting on a process known only by its identifier.
#include <windows.h>

#include <memory>
#include <new>

#include "common/command_line_quoting.h"
#include "platform/process.h"
#include "platform/wide_text_windows.h"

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

// A job for a launcher and everything it starts. It is not ended when its last handle
// closes, so a confirmed launcher outlives us; a member may leave it on purpose
// (CREATE_BREAKAWAY_FROM_JOB), as a launcher does when it starts the next updater.
HANDLE newLauncherJob(DWORD& code) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    code = GetLastError();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    code = GetLastError();
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

DWORD activeProcessesIn(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

result<startedInGroup> launch(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingDirectory, bool inJob) {
  DWORD code = ERROR_SUCCESS;
  std::wstring application;
  std::wstring commandLine;
  std::wstring directory;
  if (!widenForChild(program, application, code)) return {{}, startFailure(program, code)};
  if (!widenForChild(composeCommandLine(program, arguments), commandLine, code) ||
      !widenForChild(workingDirectory, directory, code)) {
    return {{}, startFailure(program, code)};
  }

  const nullDevice input(GENERIC_READ);
  const nullDevice output(GENERIC_WRITE);
  const nullDevice errors(GENERIC_WRITE);
  for (const nullDevice* device : {&input, &output, &errors}) {
    if (device->get() == INVALID_HANDLE_VALUE) return {{}, startFailure(program, GetLastError())};
  }

  // Handle inheritance must be on for the standard handles, so the child is limited to
  // exactly these three: no other handle of ours (and none that another thread makes
  // inheritable meanwhile) reaches it.
  HANDLE inherited[] = {input.get(), output.get(), errors.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::unique_ptr<unsigned char[]> listMemory(new (std::nothrow) unsigned char[listSize]);
  if (listSize == 0 || !listMemory) return {{}, startFailure(program, ERROR_NOT_ENOUGH_MEMORY)};
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.get());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    return {{}, startFailure(program, GetLastError())};
  }
  struct listCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~listCleanup() { DeleteProcThreadAttributeList(list); }
  } const cleanup{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return {{}, startFailure(program, GetLastError())};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = errors.get();
  startup.lpAttributeList = attributes;

  // The program goes in lpApplicationName, so the system starts that file and nothing
  // found by searching; the environment is ours (NULL), and no console window appears
  // for a console program.
  // A child that joins a job starts suspended, so that it runs nothing outside the job.
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | (inJob ? CREATE_SUSPENDED : 0), nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started)) {
    return {{}, startFailure(program, GetLastError())};
  }
  startedInGroup outcome;
  outcome.process.native = reinterpret_cast<std::intptr_t>(started.hProcess);
  if (inJob) {
    DWORD jobCode = ERROR_SUCCESS;
    HANDLE job = newLauncherJob(jobCode);
    if (job != nullptr && !AssignProcessToJobObject(job, started.hProcess)) {
      jobCode = GetLastError();
      CloseHandle(job);
      job = nullptr;
    }
    if (job != nullptr) {
      outcome.process.group = reinterpret_cast<std::intptr_t>(job);
    } else {
      outcome.groupFailure = fail("job for " + program + ": " + systemErrorText(jobCode));
    }
    ResumeThread(started.hThread);
  }
  CloseHandle(started.hThread);
  return {outcome, ok()};
}

}  // namespace

result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
  auto started = launch(program, arguments, workingDirectory, false);
  if (!started) return {{}, started.err};
  return {started.value.process, ok()};
}

result<startedInGroup> startProcessInGroup(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  return launch(program, arguments, workingDirectory, true);
}

bool terminateGroupAndWait(processHandle process, std::int64_t timeoutNanoseconds) {
  if (!isUsable(process.native)) return true;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutNanoseconds > 0 ? timeoutNanoseconds / 1'000'000 : 0);
  auto remaining = [&]() -> DWORD {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  };
  const HANDLE job = isUsable(process.group) ? toHandle(process.group) : nullptr;
  if (job != nullptr) TerminateJobObject(job, 1);
  TerminateProcess(toHandle(process.native), 1);
  bool gone = WaitForSingleObject(toHandle(process.native), remaining()) == WAIT_OBJECT_0;
  if (job != nullptr) {
    // Termination of the other members completes in the background.
    while (activeProcessesIn(job) != 0 && remaining() > 0) Sleep(20);
    gone = gone && activeProcessesIn(job) == 0;
    CloseHandle(job);
  }
  CloseHandle(toHandle(process.native));
  return gone;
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

std::uint32_t waitOnProcess(waitHandle handle, std::uint32_t milliseconds) {
  static const auto waitForSingleObject = kernelFunction<waitFunction>("WaitForSingleObject");
  if (waitForSingleObject == nullptr || !isUsable(handle.native)) return kWaitFailed;
  return waitForSingleObject(toHandle(handle.native), milliseconds);
}

void closeWaitHandle(waitHandle handle) {
  static const auto closeHandle = kernelFunction<closeFunction>("CloseHandle");
  if (closeHandle == nullptr || !isUsable(handle.native)) return;
  closeHandle(toHandle(handle.native));
}

}  // namespace updater::platform
