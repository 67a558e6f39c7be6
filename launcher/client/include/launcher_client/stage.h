// A staged release, and dropping one that must not be tried (again).
#pragma once

#include <string>

#include "launcher_client/error.h"

namespace launcher_client {

// A staged release: the stage directory (whose "files" folder holds the four files),
// the manifest and its detached signature.
struct stagedUpdate {
  std::string Stage;
  std::string Manifest;
  std::string Sig;
};

// The release staged in `stageDir` with its manifest and signature inside it, as
// "manifest.json" and "manifest.sig".
stagedUpdate stagedUpdateIn(const std::string& stageDir);

// Removes the stage directory and everything in it, but only while no update runs in
// `installDir`: it takes the updater's lock ("updates/launcher_updater.lock") for that
// time. The value is true when the stage is gone (also when there was none), false when
// an update or a recovery holds the lock (nothing is removed then). A stage that is the
// install, holds it, or is or lies inside the updater's own folders ("updates", its log,
// records, rollback copies, health markers) is refused, as the updater refuses it.
result<bool> dropStage(const std::string& installDir, const std::string& stageDir);

}  // namespace launcher_client
