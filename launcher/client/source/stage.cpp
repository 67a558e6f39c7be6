/*
 * Names the parts of a staged update and removes a stage that is no longer wanted. Removal takes
 * the update lock first, so that a stage is not deleted under a running updater.
 */
#include "launcher_client/stage.h"

#include "launcher_client/install_paths.h"
#include "platform/files.h"
#include "run/stage_check.h"

#include "public_error.h"
#include "update_lock.h"

namespace launcher_client {

namespace platform = updater::platform;

stagedUpdate stagedUpdateIn(const std::string& stageDir) {
  return {stageDir, joinPath({stageDir, "manifest.json"}), joinPath({stageDir, "manifest.sig"})};
}

// True means the stage is gone, also when it never existed. False without an error means another
// process holds the lock and nothing was touched, so the caller may try again later.
result<bool> dropStage(const std::string& installDir, const std::string& stageDir) {
  // The updater's own rule: removing such a stage would take the install or its records with it.
  if (updater::stageOverlapsInstall(stageDir, installDir)) {
    return {false, fail("refusing to drop stage " + stageDir + ": it overlaps the install " + installDir)};
  }
  if (platform::queryStatus(stageDir).notFound) return {true, ok()};
  const updateLock lock(installDir);
  if (lock.heldElsewhere()) return {false, ok()};
  if (lock.failure()) return {false, publicError(lock.failure())};
  // A stage that vanished since the query above is the result wanted, not a failure.
  if (auto e = platform::removeTree(stageDir); e && !e.notFound) return {false, publicError(e)};
  return {true, ok()};
}

}  // namespace launcher_client
