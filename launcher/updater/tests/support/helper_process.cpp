/*
 * Ties a detached process to the life of an object, which keeps its id and kills it on destruction
 * if it still runs; appears() polls for a file.
 */
#include "support/helper_process.h"

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace updater::testing {

helperProcess::helperProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                             const std::string& program)
    : pid(startDetached(program.empty() ? programPath("platform_test_helper") : program, arguments, workingDirectory)) {
}

helperProcess::~helperProcess() { kill(); }

// An id of 0 or below names no started process and is stopped here, before processIsRunning() or,
// through kill(), killProcess() could get it.
bool helperProcess::running() const { return pid > 0 && processIsRunning(pid); }

void helperProcess::kill() {
  if (running()) killProcess(pid);
}

bool appears(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace updater::testing
