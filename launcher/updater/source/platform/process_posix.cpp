#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/process.h"

extern char** environ;

namespace updater::platform {
namespace {

// The program is started as named: a relative name means the updater's own working
// directory, not the child's, and no search path is used.
std::string absoluteProgram(const std::string& program) {
  if (!program.empty() && program.front() == '/') return program;
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return program;
  return std::string(buffer) + "/" + program;
}

result<processHandle> spawn(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory, bool ownGroup) {
  const std::string path = absoluteProgram(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!workingDirectory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  // Our descriptors are close-on-exec already; this also covers any a library opened.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A fresh signal state: the child should not inherit whatever we block or ignore.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    // The child leads a new process group, which whatever it starts joins too.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (code != 0) {
    error e = fail("start " + program + ": " + std::strerror(code));
    e.notFound = code == ENOENT;
    return {{}, e};
  }
  return {processHandle{pid, ownGroup ? pid : -1}, ok()};
}

// A process that has ended but not been reaped still answers kill(); its state says it is gone.
bool isRunning(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) return true;  // no /proc: trust kill()
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  char state = '?';
  if (close != nullptr && std::sscanf(close + 1, " %c", &state) == 1) return state != 'Z' && state != 'X';
  return true;
}

void napUntil(std::int64_t deadline, std::int64_t longest) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t left = deadline - (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
  const std::int64_t nap = left < longest ? left : longest;
  if (nap <= 0) return;
  const timespec pause{static_cast<time_t>(nap / 1'000'000'000), static_cast<long>(nap % 1'000'000'000)};
  ::nanosleep(&pause, nullptr);
}

std::int64_t monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
  return spawn(program, arguments, workingDirectory, false);
}

result<startedInGroup> startProcessInGroup(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  auto started = spawn(program, arguments, workingDirectory, true);
  if (!started) return {{}, started.err};
  return {startedInGroup{started.value, ok()}, ok()};
}

bool terminateGroupAndWait(processHandle process, std::int64_t timeoutNanoseconds) {
  const auto pid = static_cast<pid_t>(process.native);
  const auto group = static_cast<pid_t>(process.group);
  if (pid <= 0) return true;
  if (group > 0) ::kill(-group, SIGKILL);
  ::kill(pid, SIGKILL);
  const std::int64_t deadline = monotonicNow() + timeoutNanoseconds;
  bool reaped = false;
  for (;;) {
    int status = 0;
    if (!reaped) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      reaped = done == pid || (done < 0 && errno == ECHILD);
    }
    // The group is gone when nobody answers for it any more; members that the system has
    // not yet reaped after their parent's end still count for a moment.
    const bool groupGone = group <= 0 || (::kill(-group, 0) != 0 && errno == ESRCH);
    if (reaped && groupGone) return true;
    if (monotonicNow() >= deadline) return false;
    napUntil(deadline, 10'000'000);
  }
}

void terminateProcess(processHandle process) { ::kill(static_cast<pid_t>(process.native), SIGKILL); }

void waitForExit(processHandle process) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(process.native), &status, 0) < 0 && errno == EINTR) {
  }
}

bool openProcessForWait(std::int32_t pid, waitHandle& handle) {
  handle = waitHandle{};
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    handle.native = fd;
    return true;
  }
  // No such process: it has ended. Any other refusal (ENOSYS before Linux 5.3, EPERM
  // under some seccomp profiles) says nothing about the process: watch it by its
  // identifier instead.
  if (errno == ESRCH || !isRunning(static_cast<pid_t>(pid))) return false;
  handle.pid = pid;
  return true;
}

std::uint32_t waitOnProcess(waitHandle handle, std::uint32_t milliseconds) {
  if (handle.native < 0) {
    if (handle.pid <= 0) return kWaitFailed;
    constexpr std::int64_t kPollPause = 100'000'000;
    const std::int64_t deadline = monotonicNow() + static_cast<std::int64_t>(milliseconds) * 1'000'000;
    for (;;) {
      if (!isRunning(static_cast<pid_t>(handle.pid))) return kWaitObject0;
      if (monotonicNow() >= deadline) return kWaitTimeout;
      napUntil(deadline, kPollPause);
    }
  }
  pollfd entry{static_cast<int>(handle.native), POLLIN, 0};
  const int timeout = milliseconds > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
  // One blocking wait; a signal that interrupts it restarts it.
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) return kWaitObject0;
  if (ready == 0) return kWaitTimeout;
  return kWaitFailed;
}

void closeWaitHandle(waitHandle handle) {
  if (handle.native >= 0) ::close(static_cast<int>(handle.native));
}

}  // namespace updater::platform
