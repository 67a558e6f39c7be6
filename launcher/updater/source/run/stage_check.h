// Whether a stage directory overlaps the install in a way that removing the stage at the
// end of a run would destroy: the install itself or a folder holding it, its "updates"
// folder (log, state file, journal), or anything inside "updates/launcher_rollback" or
// "updates/launcher_health". A stage elsewhere inside the install is fine. Judged by the
// absolute, cleaned path texts (without regard to case on Windows) and, for folders that
// exist, by file identity too, so that another spelling of the same folder (a short
// name, a link) is caught as well.
#pragma once

#include <string>

namespace updater {

bool stageOverlapsInstall(const std::string& stageDir, const std::string& installDir);

}  // namespace updater
