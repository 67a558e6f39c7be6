// Running the project's real executables from tests and capturing what they print.
#pragma once

#include <string>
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

// The directory holding the test executable, where every program of the build lies.
std::string binaryDirectory();

// The path of a program of the build by its base name ("qel_vyn_updater").
std::string programPath(const std::string& name);

// True when a process with this identifier is still running.
bool processIsRunning(int pid);
// Forcibly ends a process by identifier (clean-up after tests).
void killProcess(int pid);
// Starts a long-running helper and returns its PID (for waits).
int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingDirectory);

}  // namespace updater::testing
