#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

}  // namespace

result<processHandle> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory) {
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
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (code != 0) {
    error e = fail("start " + program + ": " + std::strerror(code));
    e.notFound = code == ENOENT;
    return {{}, e};
  }
  return {processHandle{pid}, ok()};
}

void terminateProcess(processHandle process) { ::kill(static_cast<pid_t>(process.native), SIGKILL); }

void waitForExit(processHandle process) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(process.native), &status, 0) < 0 && errno == EINTR) {
  }
}

bool openProcessForWait(std::int32_t pid, waitHandle& handle) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return false;
  handle.native = fd;
  return true;
}

std::uint32_t waitOnProcess(waitHandle handle, std::uint32_t milliseconds) {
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

void closeWaitHandle(waitHandle handle) { ::close(static_cast<int>(handle.native)); }

}  // namespace updater::platform
