// Whether a stage directory overlaps the install in a way that removing the stage at the
// end of a run would destroy: the install itself or a folder holding it, its "updates"
// folder (log, state file, journal), or anything inside "updates/launcher_rollback" or
// "updates/launcher_health". A stage elsewhere inside the install is fine. Judged by the
// absolute, cleaned path texts (without regard to case on Windows) and, for folders that
// exist, by file identity too, so that another spelling of the same folder (a short
// name, a link) is caught as well.
#pragma once

#include <string>

#include "launcher_platform/error.h"

namespace updater {

bool stageOverlapsInstall(const std::string& stageDir, const std::string& installDir);

// Removes the stage directory with everything in it so that a removal cut short never
// leaves a stage that looks complete: the manifest and the signature go first (each when
// it lies inside the stage), then the rest, never through a link (launcher_platform/files.h,
// removeTree). A stage that is not there is no failure.
error removeStage(const std::string& stageDir, const std::string& manifestPath, const std::string& signaturePath);

}  // namespace updater
