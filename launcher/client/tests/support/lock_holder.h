// The update lock of an install, held by another process (test_child --hold-lock) for as
// long as a test needs, as an applying or recovering run of the updater holds it.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace launcher_client::testing {

class lockHolder {
 public:
  explicit lockHolder(const std::string& installDir) {
    using namespace updater::testing;
    pid_ = startDetached(programPath("test_child"), {"--hold-lock", installDir, signals_.at("")}, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && !exists(signals_.at("lock_held")) && processIsRunning(pid_) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~lockHolder() {
    release();
    if (pid_ > 0 && updater::testing::processIsRunning(pid_)) updater::testing::killProcess(pid_);
  }
  lockHolder(const lockHolder&) = delete;
  lockHolder& operator=(const lockHolder&) = delete;

  bool holding() const { return pid_ > 0 && updater::testing::exists(signals_.at("lock_held")); }

  // Lets the holder end, and waits until it has: the system has then dropped the lock.
  void release() {
    using namespace updater::testing;
    if (pid_ <= 0 || !processIsRunning(pid_)) return;
    writeFile(signals_.at("lock_release"), "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (processIsRunning(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  updater::testing::scratchDir signals_;
  int pid_ = -1;
};

}  // namespace launcher_client::testing
