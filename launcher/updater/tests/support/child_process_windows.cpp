#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <thread>

#include "launcher_platform/command_line_quoting.h"
#include "launcher_platform/wide_text_windows.h"
#include "support/child_process.h"

namespace updater::testing {
namespace {

// Reads until ReadFile fails, which it does once the last write handle of the pipe is closed.
// Takes over `pipe` and closes it, so the caller must not.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) sink.append(buffer, read);
  CloseHandle(pipe);
}

// When `ok` is set, `info` holds a process and a thread handle that the receiver has to close;
// otherwise there is nothing to close.
struct started {
  PROCESS_INFORMATION info{};
  bool ok = false;
};

// `environment`: a block of the system's form, or empty for our own environment.
started startWide(const std::string& program, std::wstring commandLine, const std::string& workingDirectory, HANDLE in,
                  HANDLE out, HANDLE err, DWORD extraFlags = 0, const std::wstring& environment = {}) {
  started s;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The three handles must be inheritable, or the child cannot use them.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::wstring application = platform::widenUtf8(program);
  const std::wstring directory = platform::widenUtf8(workingDirectory);
  std::wstring block = environment;
  // Without the Unicode flag the system would read the wide block as narrow text.
  const DWORD flags = CREATE_NO_WINDOW | extraFlags | (block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
  // CreateProcessW may write into the command line, which is why it is taken by value and passed
  // as a mutable buffer. The TRUE hands down every inheritable handle of this process, not just
  // the three above.
  s.ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        block.empty() ? nullptr : block.data(), workingDirectory.empty() ? nullptr : directory.c_str(),
                        &startup, &s.info) != 0;
  return s;
}

// For callers with separate arguments: composeCommandLine joins them into the single string that
// Windows passes to a program.
started start(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& workingDirectory, HANDLE in, HANDLE out, HANDLE err, DWORD extraFlags = 0) {
  return startWide(program, platform::widenUtf8(composeCommandLine(program, arguments)), workingDirectory, in, out, err,
                   extraFlags);
}

// Our environment block with `extra` ("NAME=value" each) added, an entry of the same
// name (in any case) replaced.
std::wstring environmentBlockWith(const std::vector<std::string>& extra) {
  auto nameOf = [](std::wstring_view entry) {
    // A leading "=" belongs to the name ("=C:=C:\dir", the drive's directory).
    std::wstring name(entry.substr(0, entry.find(L'=', 1)));
    // Names ignore case on Windows, so "Path" and "PATH" must compare equal here.
    for (auto& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  std::vector<std::wstring> added;
  for (const auto& entry : extra) added.push_back(platform::widenUtf8(entry));
  std::wstring block;
  if (wchar_t* ours = GetEnvironmentStringsW()) {
    // The block is a row of terminated strings, as in "A=1\0B=2\0\0". Stepping over one terminator
    // reaches the next entry, and an empty string is the end.
    for (const wchar_t* entry = ours; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      bool replaced = false;
      for (const auto& a : added) replaced = replaced || nameOf(a) == nameOf(entry);
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(ours);
  }
  for (const auto& a : added) block.append(a).push_back(L'\0');
  // The closing terminator also keeps the block from being empty, which startWide would take as a
  // request for our own environment.
  block.push_back(L'\0');
  return block;
}

childOutcome capture(const std::string& program, const std::wstring& commandLine, const std::string& workingDirectory,
                     const std::wstring& environment) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  childOutcome outcome;
  started s = startWide(program, commandLine, workingDirectory, in, outWrite, errWrite, 0, environment);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(in);
  if (!s.ok) {
    const DWORD reason = GetLastError();
    CloseHandle(outRead);
    CloseHandle(errRead);
    outcome.standardError = "spawn failed: CreateProcessW error " + std::to_string(reason);
    return outcome;
  }
  std::thread errors(drain, errRead, std::ref(outcome.standardError));
  drain(outRead, outcome.standardOutput);
  errors.join();
  WaitForSingleObject(s.info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(s.info.hProcess, &code);
  outcome.exitCode = static_cast<int>(code);
  CloseHandle(s.info.hThread);
  CloseHandle(s.info.hProcess);
  return outcome;
}

// The handle is inheritable, so that it can serve as a standard stream of a child. The caller
// closes it.
HANDLE nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// The empty block makes the child inherit our environment unchanged.
childOutcome runChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingDirectory) {
  return capture(program, platform::widenUtf8(composeCommandLine(program, arguments)), workingDirectory, {});
}

childOutcome runChildWithEnvironment(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& workingDirectory, const std::vector<std::string>& environment) {
  return capture(program, platform::widenUtf8(composeCommandLine(program, arguments)), workingDirectory,
                 environmentBlockWith(environment));
}

// The command line goes to the child as it is, without quoting or an added program name, so the
// caller must put in whatever the child is to find as its first word.
childOutcome runChildWithCommandLine(const std::string& program, const std::wstring& commandLine,
                                     const std::string& workingDirectory) {
  return capture(program, commandLine, workingDirectory, {});
}

std::string binaryDirectory() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  // `n` leaves out the terminator. The search for the last separator may run on UTF-8, since no
  // byte of a multi-byte character equals a slash or backslash.
  std::string path = platform::narrowToUtf8(std::wstring_view(buffer, n));
  return path.substr(0, path.find_last_of("\\/"));
}

std::string programPath(const std::string& name) { return binaryDirectory() + "\\" + name + ".exe"; }

bool processIsRunning(int pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // Opening can succeed for a process that has ended while someone still holds a handle to it. A
  // wait of zero tells the two apart: it times out only while the process runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

void killProcess(int pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  // TerminateProcess only starts the termination, so up to five seconds are allowed for it to
  // complete.
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
}

int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingDirectory) {
  HANDLE in = nullDevice(GENERIC_READ);
  HANDLE out = nullDevice(GENERIC_WRITE);
  // One handle serves as both standard output and standard error.
  started s = start(program, arguments, workingDirectory, in, out, out);
  CloseHandle(in);
  CloseHandle(out);
  if (!s.ok) return -1;
  const int pid = static_cast<int>(s.info.dwProcessId);
  // Closing the handles does not end the process; from here on it is known by its id alone.
  CloseHandle(s.info.hThread);
  CloseHandle(s.info.hProcess);
  return pid;
}

// Nothing to do: waitForExitStatus uses a handle, which does not require the process to be our
// child.
void adoptOrphans() {}

// Must be called before the process is gone, since the open handle is what keeps its exit code
// available. waitForExitStatus closes the handle; -1 stands for a process that could not be
// opened.
watchedProcess watchProcess(int pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  return {pid, process == nullptr ? -1 : reinterpret_cast<std::intptr_t>(process)};
}

// The handle is used up by this call even when the limit passes, so a second call on the same
// `process` returns -1.
int waitForExitStatus(watchedProcess& process, std::chrono::milliseconds limit) {
  if (process.native == -1) return -1;
  const HANDLE handle = reinterpret_cast<HANDLE>(process.native);
  DWORD code = 0;
  const bool ended = WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(handle, &code);
  CloseHandle(handle);
  process.native = -1;
  return ended ? static_cast<int>(code) : -1;
}

interruptedOutcome runChildKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::string& workingDirectory, std::chrono::microseconds killAfter,
                                       std::chrono::milliseconds settle, const std::vector<std::string>& environment) {
  // An exit status the updater never uses: it tells our termination from its own end.
  constexpr UINT kTerminatedStatus = 0xDEAD;
  using clock = std::chrono::steady_clock;
  HANDLE in = nullDevice(GENERIC_READ);
  HANDLE out = nullDevice(GENERIC_WRITE);
  interruptedOutcome outcome;
  // A job that the processes it starts belong to as well; closing it ends them all.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  const auto begin = clock::now();
  started s =
      startWide(program, platform::widenUtf8(composeCommandLine(program, arguments)), workingDirectory, in, out, out,
                CREATE_SUSPENDED, environment.empty() ? std::wstring() : environmentBlockWith(environment));
  CloseHandle(in);
  CloseHandle(out);
  if (!s.ok) {
    if (job != nullptr) CloseHandle(job);
    return outcome;
  }
  outcome.started = true;
  if (job != nullptr) AssignProcessToJobObject(job, s.info.hProcess);
  ResumeThread(s.info.hThread);
  CloseHandle(s.info.hThread);

  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(killAfter - (clock::now() - begin));
  const DWORD wait = remaining.count() > 0 ? static_cast<DWORD>(remaining.count()) : 0;
  bool terminated = false;
  if (WaitForSingleObject(s.info.hProcess, wait) == WAIT_TIMEOUT) {
    // Fails when the process has ended meanwhile; then its own status stands.
    terminated = TerminateProcess(s.info.hProcess, kTerminatedStatus) != 0;
    WaitForSingleObject(s.info.hProcess, INFINITE);
  }
  outcome.lifetime = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - begin);
  if (job != nullptr) {
    // What it started belongs to the job too (also inside a job of its own, which nests
    // in ours): let it end by itself, and end it only when `settle` has passed.
    auto activeProcesses = [&]() -> DWORD {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                     nullptr)) {
        return 0;
      }
      return accounting.ActiveProcesses;
    };
    const auto settleDeadline = clock::now() + settle;
    while (activeProcesses() != 0 && clock::now() < settleDeadline) Sleep(10);
    if (const DWORD left = activeProcesses(); left != 0) {
      outcome.descendantsKilled = static_cast<int>(left);
      TerminateJobObject(job, kTerminatedStatus);
      // Termination completes in the background: wait until the job is empty.
      for (int i = 0; i < 500 && activeProcesses() != 0; ++i) Sleep(10);
    }
    CloseHandle(job);
  }
  DWORD code = 0;
  GetExitCodeProcess(s.info.hProcess, &code);
  CloseHandle(s.info.hProcess);
  outcome.exitCode = static_cast<int>(code);
  outcome.killed = terminated && code == kTerminatedStatus;
  return outcome;
}

}  // namespace updater::testing
