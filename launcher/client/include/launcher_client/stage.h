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

// Whether a whole release is staged: the manifest and its signature are both there, and
// each file that the manifest names is there under "files" with the size the manifest
// gives it. A stage cut short (a download not finished, a removal cut short) is not
// complete, nor is one whose manifest cannot be read as one; whether the files are the
// signed ones is for verifyStagedUpdate to say. An error when a document or a file is
// there but cannot be read.
result<bool> stagedUpdateComplete(const stagedUpdate& update);

// Removes the stage directory and everything in it, but only while no update runs in
// `installDir`: it takes the updater's lock ("updates/launcher_updater.lock") for that
// time. The value is true when the stage is gone (also when there was none), false when
// an update or a recovery holds the lock (nothing is removed then). A stage that is the
// install, holds it, or is or lies inside the updater's own folders ("updates", its log,
// records, rollback copies, health markers) is refused, as the updater refuses it. The
// manifest and the signature go first, so that a removal cut short never leaves a stage
// that looks complete; a link in the stage is removed itself and never followed.
result<bool> dropStage(const std::string& installDir, const std::string& stageDir);

}  // namespace launcher_client
