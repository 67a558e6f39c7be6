#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <vector>

#include "launcher_platform/clock.h"
#include "launcher_platform/process.h"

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

// How a child is started beyond its program, arguments and working directory.
struct childSetup {
  int standardOutput = -1;  // a descriptor to become the child's standard output; -1: the null device
  bool newSession = false;  // setsid: no controlling terminal, no process group of ours
  bool ownGroup = false;    // leads a new process group, which whatever it starts joins too
};

result<pid_t> spawnChild(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, const childSetup& setup) {
  if (!workingDirectory.empty()) {
    if (error e = checkWorkingDirectory(workingDirectory)) return {{}, fail("start " + program + ": " + e.message)};
  }
  const std::string path = absoluteProgram(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (setup.standardOutput >= 0) {
    // dup2 clears close-on-exec on the copy, so the child keeps it as its standard output.
    ::posix_spawn_file_actions_adddup2(&actions, setup.standardOutput, STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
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
  if (setup.newSession) flags |= POSIX_SPAWN_SETSID;
  if (setup.ownGroup) {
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
  return {pid, ok()};
}

// Appends what the pipe holds now, up to the capture limit; false at its end (or on an
// error, which ends the reading just the same). Returns after a bounded amount even while
// the child keeps writing, so that the caller's time limit still counts.
bool readAvailable(int pipe, std::string& sink) {
  char buffer[4096];
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(pipe, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = kCapturedOutputLimit - std::min(sink.size(), kCapturedOutputLimit);
      sink.append(buffer, std::min(static_cast<std::size_t>(n), room));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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

// The parent of every process, from /proc; empty without /proc.
std::multimap<pid_t, pid_t> childrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = std::fopen(path, "r");
    if (stat == nullptr) continue;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The name in parentheses may hold anything: the fields after its last ")" are fixed.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    char state = '?';
    int parent = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent > 0) {
      children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

// Every process below `root`, found through the parent of each.
std::vector<pid_t> descendantsOf(pid_t root) {
  const auto children = childrenByParent();
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

// Sleeps `longest` at most, and never past `deadline` (steady clock).
void napUntil(std::int64_t deadline, std::int64_t longest) {
  const std::int64_t left = deadline - steadyNowNanoseconds();
  if (left > 0) sleepNanoseconds(left < longest ? left : longest);
}

}  // namespace

error checkWorkingDirectory(const std::string& path) {
  if (path.size() < PATH_MAX) return ok();
  return fail("working directory " + path + ": " + std::to_string(path.size()) + " bytes, more than the " +
              std::to_string(PATH_MAX - 1) + " a working directory may have");
}

result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
  auto started = spawnChild(program, arguments, workingDirectory, {});
  if (!started) return {{}, started.err};
  return {processHandle{started.value, -1}, ok()};
}

result<startedInGroup> startProcessInGroup(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  // Whatever the child starts and then leaves behind (a process that made a session or
  // group of its own included) becomes our child rather than init's, so that it can
  // still be found and ended.
  error groupFailure;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    groupFailure = fail(std::string("subreaper for ") + program + ": " + std::strerror(errno));
  }
  childSetup setup;
  setup.ownGroup = true;
  auto started = spawnChild(program, arguments, workingDirectory, setup);
  if (!started) return {{}, started.err};
  return {startedInGroup{processHandle{started.value, started.value}, groupFailure}, ok()};
}

void allowLeavingGroup(processHandle /*process*/) {}

std::optional<std::int64_t> exitCodeIfEnded(processHandle& process) {
  if (process.reaped || process.native <= 0) return std::nullopt;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(process.native), &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != static_cast<pid_t>(process.native)) return std::nullopt;
  process.reaped = true;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool terminateGroupAndWait(processHandle process, std::int64_t timeoutNanoseconds) {
  const auto pid = static_cast<pid_t>(process.native);
  const auto group = static_cast<pid_t>(process.group);
  if (pid <= 0) return true;
  const pid_t self = ::getpid();
  const std::int64_t deadline = steadyNowNanoseconds() + timeoutNanoseconds;
  bool reaped = process.reaped;
  for (;;) {
    // The group first, then every descendant by its parent: members that left the group
    // or the session are still our descendants (we are their subreaper). A process that
    // starts another meanwhile is caught at the next pass.
    if (group > 0) ::kill(-group, SIGKILL);
    if (!reaped) ::kill(pid, SIGKILL);
    const std::vector<pid_t> descendants = descendantsOf(self);
    for (const pid_t member : descendants) ::kill(member, SIGKILL);
    // Ours to reap: the launcher, and whatever was handed to us when its parent ended.
    int status = 0;
    if (!reaped) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      reaped = done == pid || (done < 0 && errno == ECHILD);
    }
    for (const pid_t member : descendants) (void)::waitpid(member, &status, WNOHANG);
    // The group is gone when nobody answers for it any more; members that the system has
    // not yet reaped after their parent's end still count for a moment.
    const bool groupGone = group <= 0 || (::kill(-group, 0) != 0 && errno == ESRCH);
    if (reaped && groupGone && descendants.empty()) return true;
    if (steadyNowNanoseconds() >= deadline) return false;
    napUntil(deadline, 10'000'000);
  }
}

result<finishedProcess> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, std::int64_t timeoutNanoseconds) {
  const std::int64_t deadline = steadyNowNanoseconds() + timeoutNanoseconds;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {{}, fail("start " + program + ": pipe: " + std::strerror(errno))};
  // Only our end reads without blocking; the child's end stays an ordinary pipe.
  (void)::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  childSetup setup;
  setup.standardOutput = ends[1];
  auto started = spawnChild(program, arguments, workingDirectory, setup);
  ::close(ends[1]);
  if (!started) {
    ::close(ends[0]);
    return {{}, started.err};
  }
  const pid_t pid = started.value;
  // The child's descriptor tells when it has ended; without one, short naps do.
  const long ended = ::syscall(SYS_pidfd_open, pid, 0);

  finishedProcess outcome;
  int output = ends[0];
  int status = 0;
  bool finished = false;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      finished = true;
      break;
    }
    const std::int64_t now = steadyNowNanoseconds();
    if (now >= deadline) break;
    const std::int64_t remainingMs = (deadline - now + 999'999) / 1'000'000;
    const std::int64_t napMs = ended >= 0 ? remainingMs : std::min<std::int64_t>(remainingMs, 10);
    pollfd watched[2];
    nfds_t count = 0;
    if (output >= 0) watched[count++] = {output, POLLIN, 0};
    if (ended >= 0) watched[count++] = {static_cast<int>(ended), POLLIN, 0};
    (void)::poll(watched, count, static_cast<int>(std::min<std::int64_t>(napMs, INT_MAX)));
    if (output >= 0 && !readAvailable(output, outcome.standardOutput)) {
      ::close(output);
      output = -1;
    }
  }
  if (ended >= 0) ::close(static_cast<int>(ended));
  if (!finished) {
    ::kill(pid, SIGKILL);
    reap(pid, status);
    if (output >= 0) ::close(output);
    return {{}, fail(program + " did not end within " + std::to_string(timeoutNanoseconds / 1'000'000) + " ms")};
  }
  // Whatever it wrote before it ended is in the pipe now; a process it left behind may
  // still hold the pipe open, so read only what is there.
  if (output >= 0) {
    (void)readAvailable(output, outcome.standardOutput);
    ::close(output);
  }
  if (WIFSIGNALED(status)) return {{}, fail(program + " ended by signal " + std::to_string(WTERMSIG(status)))};
  outcome.exitStatus = WEXITSTATUS(status);
  return {std::move(outcome), ok()};
}

result<std::int32_t> startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
  childSetup setup;
  setup.newSession = true;
  auto started = spawnChild(program, arguments, workingDirectory, setup);
  if (!started) return {{}, started.err};
  return {static_cast<std::int32_t>(started.value), ok()};
}

std::int32_t currentProcessId() { return static_cast<std::int32_t>(::getpid()); }

std::int32_t processIdOf(processHandle process) { return static_cast<std::int32_t>(process.native); }

void terminateProcess(processHandle process) { ::kill(static_cast<pid_t>(process.native), SIGKILL); }

void waitForExit(processHandle process) {
  int status = 0;
  reap(static_cast<pid_t>(process.native), status);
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

namespace {

constexpr waitResult kEnded{waitOutcome::ended, 0};
constexpr waitResult kTimedOut{waitOutcome::timedOut, 0};
constexpr waitResult kFailed{waitOutcome::failed, 0xFFFFFFFF};

}  // namespace

waitResult waitOnProcess(waitHandle handle, std::uint32_t milliseconds) {
  if (handle.native < 0) {
    if (handle.pid <= 0) return kFailed;
    constexpr std::int64_t kPollPause = 100'000'000;
    const std::int64_t deadline = steadyNowNanoseconds() + static_cast<std::int64_t>(milliseconds) * 1'000'000;
    for (;;) {
      if (!isRunning(static_cast<pid_t>(handle.pid))) return kEnded;
      if (steadyNowNanoseconds() >= deadline) return kTimedOut;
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
  if (ready > 0) return kEnded;
  if (ready == 0) return kTimedOut;
  return kFailed;
}

void closeWaitHandle(waitHandle handle) {
  if (handle.native >= 0) ::close(static_cast<int>(handle.native));
}

}  // namespace updater::platform
