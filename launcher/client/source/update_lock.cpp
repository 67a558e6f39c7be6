/*
 * Makes the updates folder, then locks the file inside it; the destructor closes the handle, which
 * releases the lock. A failed folder skips the locking and shows up in failure().
 */
#include "update_lock.h"

#include "launcher_client/install_paths.h"

namespace launcher_client {

namespace platform = updater::platform;

updateLock::updateLock(const std::string& installDir) {
  if (auto e = platform::makeDirectories(updatesDirectory(installDir), 0755)) {
    lock_.err = e;
    return;
  }
  lock_ = platform::lockFile(lockPath(installDir));
}

updateLock::~updateLock() {
  if (lock_.handle.native != -1) (void)platform::closeFile(lock_.handle);
}

}  // namespace launcher_client
