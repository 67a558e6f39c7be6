#include "update_lock.h"

#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_client/install_paths.h"

namespace launcher_client {

namespace platform = updater::platform;

updateLock::updateLock(const std::string& installDir) {
  // A lock in a folder that another account may change could be theirs to hold.
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.Lock)) {
    lock_.err = e;
    untrusted_ = true;
    return;
  }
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
