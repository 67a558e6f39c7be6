// The updater is one of the four files it replaces, and Windows refuses to replace a
// running program: so the launcher never runs the installed updater itself, but a copy
// of it. Nor does it run the staged one, which nothing has checked yet.
#pragma once

#include <string>

#include "common/error.h"

namespace launcher_client {

// Copies "<installDir>/qel_vyn_updater.exe" to
// "<installDir>/updates/launcher_updater_copy/qel_vyn_updater.exe" (through a temporary
// file and a rename, executable) and returns the copy's path. Fails while an earlier
// copy still runs on Windows, which is a sign that an update is under way.
updater::result<std::string> copyUpdaterForRun(const std::string& installDir);

}  // namespace launcher_client
