// The updater's lock on an install, held by the library while it changes what an update
// would change too (the rollback copies, a stage). Released when the holder goes away.
#pragma once

#include <string>

#include "launcher_platform/error.h"
#include "launcher_platform/files.h"

namespace launcher_client {

class updateLock {
 public:
  // Takes the lock of `installDir` if no other process holds it, creating the "updates"
  // folder and the lock file when missing, as the updater does.
  explicit updateLock(const std::string& installDir);
  ~updateLock();
  updateLock(const updateLock&) = delete;
  updateLock& operator=(const updateLock&) = delete;

  bool heldElsewhere() const { return lock_.heldElsewhere; }
  const updater::error& failure() const { return lock_.err; }
  // The install, or the lock file, is not of its owner's alone (launcher_contract/install_trust.h).
  bool untrusted() const { return untrusted_; }

 private:
  updater::platform::fileLock lock_;
  bool untrusted_ = false;
};

}  // namespace launcher_client
