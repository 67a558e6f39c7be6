/*
 * Holds a destination busy by running a copy of the test launcher from its temporary name, and
 * lets go by asking that program to stop.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/busy_file.h"
#include "support/child_process.h"

namespace updater::testing {

busyFile::busyFile(const std::string& destination) {
  namespace fs = std::filesystem;
  const std::string program = destination + ".tmp";
  fs::copy_file(programPath("test_launcher"), program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  // Written before the start, so that the launcher finds its mode at once.
  writeFile(dir_.at("test_launcher_mode.txt"), "report-pid\n");
  const int pid = startDetached(program, {}, dir_.at(""));
  native_ = pid;
  // Its pid file comes after the exec: from then on the file is a running program.
  for (int i = 0; i < 3000 && pid > 0 && !exists(dir_.at("test_launcher.pid")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A failed start or a missing PID file leaves this false; callers check held().
  held_ = pid > 0 && exists(dir_.at("test_launcher.pid"));
}

void busyFile::release() {
  if (native_ <= 0) return;
  const int pid = static_cast<int>(native_);
  writeFile(dir_.at("test_launcher_stop"), "");
  // The launcher gets 30 seconds to obey the stop file before it is killed.
  if (!endsWithin(pid, std::chrono::seconds(30))) killProcess(pid);
  native_ = -1;
  held_ = false;
}

busyFile::~busyFile() { release(); }

}  // namespace updater::testing
