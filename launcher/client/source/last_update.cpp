#include "launcher_client/last_update.h"

#include "install/state_file.h"
#include "launcher_client/install_paths.h"

namespace launcher_client {

updater::result<updater::updateState> readLastUpdate(const std::string& installDir) {
  return updater::readState(lastUpdatePath(installDir));
}

}  // namespace launcher_client
