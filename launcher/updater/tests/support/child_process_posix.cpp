/*
 * Runs helper programs for the tests through posix_spawn: with their output captured, left
 * running, or killed at a chosen moment. Argument and environment arrays are built first, then the
 * child is spawned and its status collected with waitpid, which hands it out only once per child.
 * The kill path also makes this process a subreaper and scans /proc, so that processes left behind
 * by the child can be waited for. Exit statuses come back in shell form: the exit code itself, or
 * 128 plus the signal number.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "support/child_process.h"

extern char** environ;

namespace updater::testing {
namespace {

// The pointers borrow from `program` and `arguments`, so both must outlive the spawn call that
// uses the result. The null pointer at the end is how posix_spawn finds the end of the list.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Standard input, output and error on the null device, and the working directory.
void nullDeviceActions(posix_spawn_file_actions_t& actions, const std::string& workingDirectory) {
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child changes directory before it executes the program, so a relative program path is
  // looked up from the new directory.
  if (!workingDirectory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
}

// The processes whose parent is this process, found through /proc; those that have
// ended already (zombies) are reaped on the way and not listed.
std::vector<pid_t> livingChildren() {
  // Only direct children are found; a grandchild shows up once its parent has ended and this
  // process has adopted it.
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Processes are the entries that are a number as a whole: "self" parses as 0, and "12ab" stops
    // at the "a".
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = std::fopen(path, "r");
    // The process can end between the directory read and this open.
    if (stat == nullptr) continue;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    char state = '?';
    long parent = 0;
    // For "812 (a) b) S 40 ..." the last parenthesis is the one before " S 40", which yields state
    // S and parent 40.
    if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2 || parent != self) continue;
    int status = 0;
    if (state == 'Z' || ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid) continue;
    children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

// Our environment with `extra` added, an entry of the same name replaced.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  // "PATH=/bin" gives "PATH"; an entry without "=" counts as a name as a whole.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& added : extra) replaced = replaced || nameOf(added) == nameOf(entry);
    if (!replaced) entries.push_back(entry);
  }
  // With A=0 and B=2 in our environment and A=1 in `extra`, the result is B=2, A=1.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

}  // namespace

childOutcome runChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingDirectory) {
  return runChildWithEnvironment(program, arguments, workingDirectory, {});
}

// Gives each output stream a pipe of its own, reads until both are closed, and collects the exit
// status after that. A spawn that fails is reported through the text in standardError.
childOutcome runChildWithEnvironment(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& workingDirectory, const std::vector<std::string>& environment) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of the new program. The copies that dup2 puts
  // on 1 and 2 do not carry the flag, so those stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!workingDirectory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  auto argv = argvOf(program, arguments);
  const std::vector<std::string> entries = environmentWith(environment);
  std::vector<char*> envp;
  // These pointers borrow from `entries`, which therefore has to stay alive and unchanged until
  // the spawn.
  for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value, not errno. Our write ends are closed right after: a read
  // reports end of file only when no write end is left open, so the loop below would otherwise not
  // finish.
  const int code = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  childOutcome outcome;
  if (code != 0) {
    ::close(out[0]);
    ::close(err[0]);
    outcome.standardError = "spawn failed";
    return outcome;
  }
  // Both pipes are watched together. Reading one to its end first could block for ever, with the
  // child stuck on writing to the other, full pipe.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.standardOutput, &outcome.standardError};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // There is no time limit: a process started by the child that inherited its output keeps this
    // loop waiting too.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN, so any event leads to a
      // read, which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the closed pipe drops out while the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::string binaryDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. On failure the
  // path is empty, and so is the result.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.find_last_of('/'));
}

std::string programPath(const std::string& name) { return binaryDirectory() + "/" + name; }

// A child found to have ended is reaped here and its status dropped, so waitForExitStatus can no
// longer obtain it afterwards.
bool processIsRunning(int pid) {
  // A finished child of ours lingers as a zombie until reaped: reap it if so.
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  // Signal 0 delivers nothing; it only asks whether the process could be signalled.
  if (::kill(pid, 0) != 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) return false;
  char state = '?';
  std::fscanf(stat, "%*d %*s %c", &state);
  std::fclose(stat);
  // A zombie that belongs to another parent still exists for kill and in /proc, so only its state
  // shows that it has ended.
  return state != 'Z';
}

// The blocking wait makes sure that a child of ours is gone, not a zombie, on return. For a
// process that is not our child, waitpid fails at once.
void killProcess(int pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The process remains our child although nothing of its output is kept: its status must still be
// collected, by waitForExitStatus, processIsRunning or killProcess. Returns -1 when the spawn
// fails.
int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingDirectory) {
  posix_spawn_file_actions_t actions;
  nullDeviceActions(actions, workingDirectory);
  auto argv = argvOf(program, arguments);
  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return code == 0 ? pid : -1;
}

// waitpid works on our own children only. As a subreaper we inherit descendants whose parent has
// ended, which lets waitForExitStatus see them too. The setting stays on for the rest of this
// process.
void adoptOrphans() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }

watchedProcess watchProcess(int pid) { return {pid, -1}; }

// Asks every 10 ms, since waitpid itself takes no time limit. When the limit passes, `process` is
// unchanged and a later call can go on waiting.
int waitForExitStatus(watchedProcess& process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) break;
    if (done < 0 && errno != EINTR) return -1;  // not (or no longer) our child
    // Checked after waitpid, so that even a limit of zero notices a child that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Works in three phases: wait for the child or the deadline, kill the child if it is still there,
// then let its descendants finish within `settle`. The status is evaluated last, from what the
// first or second phase reaped.
interruptedOutcome runChildKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::string& workingDirectory, std::chrono::microseconds killAfter,
                                       std::chrono::milliseconds settle, const std::vector<std::string>& environment) {
  using clock = std::chrono::steady_clock;
  // Orphans of the child become our children instead of init's, so that we can find and
  // wait for them.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  posix_spawn_file_actions_t actions;
  nullDeviceActions(actions, workingDirectory);
  auto argv = argvOf(program, arguments);
  interruptedOutcome outcome;
  const auto start = clock::now();
  // Counted from before the spawn, so the time that starting takes is part of `killAfter`.
  const auto deadline = start + killAfter;
  pid_t pid = -1;
  const std::vector<std::string> entries = environmentWith(environment);
  std::vector<char*> envp;
  for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int code = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (code != 0) return outcome;
  outcome.started = true;

  // Sleep until the child ends or the deadline comes, whichever is first: on a process
  // descriptor where the system has one, else in short naps.
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  int status = 0;
  bool reaped = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      reaped = true;
      break;
    }
    const auto now = clock::now();
    if (now >= deadline) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    if (pidfd >= 0) {
      // A process descriptor becomes readable when the process ends, which wakes the wait early.
      // The result does not matter, as waitpid at the top of the loop decides.
      pollfd entry{static_cast<int>(pidfd), POLLIN, 0};
      // The nanosecond field must stay below one second: 1,500,000,000 ns become 1 s and
      // 500,000,000 ns.
      const timespec wait{static_cast<time_t>(remaining.count() / 1'000'000'000),
                          static_cast<long>(remaining.count() % 1'000'000'000)};
      (void)::ppoll(&entry, 1, &wait, nullptr);
    } else {
      // Without a descriptor the end of the child goes unnoticed for about one nap, hence the
      // short limit of 200 microseconds.
      const auto nap = std::min<std::chrono::nanoseconds>(remaining, std::chrono::microseconds(200));
      const timespec wait{0, static_cast<long>(nap.count())};
      ::nanosleep(&wait, nullptr);
    }
  }
  if (pidfd >= 0) ::close(static_cast<int>(pidfd));
  // A reaped pid may already belong to another process, so it must not be signalled. An unreaped
  // one is still held by our child.
  if (!reaped) {
    // A child that has just exited is a zombie until reaped: the signal then does
    // nothing and its own exit status is what waitpid reports.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  outcome.lifetime = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start);

  // Whatever it started is ours now (we are a subreaper), whichever process group it
  // chose: let it end by itself, and end it only when `settle` has passed.
  const auto settleDeadline = clock::now() + settle;
  for (;;) {
    // Listed anew on each pass, because killing a child hands its own children to us. The list
    // covers all children of this process, so one still running from startDetached is waited for
    // and killed as well.
    const std::vector<pid_t> children = livingChildren();
    if (children.empty()) break;
    if (clock::now() < settleDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (const pid_t child : children) {
      ::kill(child, SIGKILL);
      int ignored = 0;
      while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
      }
      ++outcome.descendantsKilled;
    }
  }
  if (WIFSIGNALED(status)) {
    // If the wait loop had already reaped the child, a SIGKILL in its status came from somewhere
    // else and does not count as ours.
    outcome.killed = WTERMSIG(status) == SIGKILL && !reaped;
    outcome.exitCode = 128 + WTERMSIG(status);
  } else {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

}  // namespace updater::testing
