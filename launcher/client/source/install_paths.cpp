#include "launcher_client/install_paths.h"

#include "platform/paths.h"

namespace launcher_client {

using updater::platform::joinPath;

std::string updatesDirectory(const std::string& installDir) { return joinPath({installDir, "updates"}); }
std::string updaterLogPath(const std::string& installDir) {
  return joinPath({installDir, "updates", "launcher_updater.log"});
}
std::string lastUpdatePath(const std::string& installDir) {
  return joinPath({installDir, "updates", "launcher_last_update.json"});
}
std::string rollbackRoot(const std::string& installDir) { return joinPath({installDir, "updates", "launcher_rollback"}); }
std::string journalPath(const std::string& installDir) {
  return joinPath({installDir, "updates", "launcher_update_journal.json"});
}
std::string lockPath(const std::string& installDir) { return joinPath({installDir, "updates", "launcher_updater.lock"}); }
std::string installedUpdaterPath(const std::string& installDir) { return joinPath({installDir, kUpdaterFile}); }

}  // namespace launcher_client
