// Running the project's real executables from tests and capturing what they print.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace updater::testing {

struct childOutcome {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

// Runs `program` with `arguments` in `workingDirectory` (empty: ours), standard input
// closed, output and error captured, and waits for it.
childOutcome runChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingDirectory = "");

// As runChild, with `environment` ("NAME=value" each) added to ours for the child; a
// name given there replaces our variable of that name.
childOutcome runChildWithEnvironment(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& workingDirectory, const std::vector<std::string>& environment);

#ifdef _WIN32
// As runChild, with the whole command line handed to the system exactly as given, so it
// may hold what no UTF-8 text can (an unpaired surrogate).
childOutcome runChildWithCommandLine(const std::string& program, const std::wstring& commandLine,
                                     const std::string& workingDirectory);
#endif

// The directory holding the test executable, where every program of the build lies.
std::string binaryDirectory();

// The path of a program of the build by its base name ("qel_vyn_updater").
std::string programPath(const std::string& name);

// True when a process with this identifier is still running.
bool processIsRunning(int pid);
// Waits until the process with this identifier has ended. False when it still runs after
// `limit`, which only a fault explains: the wait is a bound, never a measure.
inline bool endsWithin(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (processIsRunning(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
// Forcibly ends a process by identifier (clean-up after tests).
void killProcess(int pid);
// Starts a long-running helper and returns its PID (for waits).
int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingDirectory);

// A process that someone else started, watched so that its exit status can be read when
// it ends. On POSIX only a child can be waited for: call adoptOrphans() before starting
// the process that starts it, and it becomes ours when its parent ends.
void adoptOrphans();
struct watchedProcess {
  int pid = -1;
  std::intptr_t native = -1;  // Windows: a handle opened while the process runs
};
watchedProcess watchProcess(int pid);
// Its exit status once it has ended, or -1 when it did not end within `limit` or cannot
// be waited for. Releases the watch.
int waitForExitStatus(watchedProcess& process, std::chrono::milliseconds limit);

// What became of a child that was to be ended forcibly after a delay.
struct interruptedOutcome {
  bool started = false;
  bool killed = false;                    // ended by us (SIGKILL, TerminateProcess) before it finished
  int exitCode = -1;                      // its own exit status when it finished first
  std::chrono::microseconds lifetime{0};  // from the start until it was reaped
  int descendantsKilled = 0;              // processes it started that were still running after `settle`
};

// Starts `program` with its standard streams on the null device and forcibly ends it
// once `killAfter` has passed since the start, unless it ended first; waits for it.
// Then waits up to `settle` for every process it started (and their children, whatever
// process group or job they made for themselves) to end by itself, and forcibly ends
// what still runs then, so that nothing outlives the call and nothing writes files
// after it returns. On POSIX the calling process becomes a subreaper for this.
// `environment` ("NAME=value" each) is added to ours for the child.
interruptedOutcome runChildKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::string& workingDirectory, std::chrono::microseconds killAfter,
                                       std::chrono::milliseconds settle = std::chrono::seconds(60),
                                       const std::vector<std::string>& environment = {});

}  // namespace updater::testing
