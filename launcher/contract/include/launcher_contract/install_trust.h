// What the updater and the launcher kit require of an install before they read, run,
// restore from, remove or append to anything in it: only the install's owner can have
// put it there (launcher_platform/ownership.h). A refusal changes nothing; its message names the
// path and why.
#pragma once

#include <string>
#include <vector>

#include "launcher_platform/error.h"
#include "launcher_contract/install_layout.h"

namespace updater {

// The install folder and its "updates" folder, each when it exists.
error checkInstallFolders(const installLayout& layout);

// Those, and each entry of "updates" that a run acts on, when it exists: the lock, the
// journal and the two records (files), the rollback folder and the health folder
// (folders). The log is left to the log's own open, which goes without it when it is no
// regular file of ours.
error checkInstallEntries(const installLayout& layout);

// The folders, and the file at `path` (one of the install's records) when it exists.
error checkInstallFile(const installLayout& layout, const std::string& path);

// The folders, and the folder at `path` (such as the stage, or a folder in it) when it
// exists.
error checkInstallFolder(const installLayout& layout, const std::string& path);

// The rollback folder `folder` (its name under "launcher_rollback"), the folder above it,
// and the files `names` in it that exist: before anything is restored from them or run.
error checkRollbackFolder(const installLayout& layout, const std::string& folder,
                          const std::vector<std::string>& names);

// A program about to be run with this process's rights (the installed updater, or a copy
// of it): the file and the folder it lies in. Whoever may change either could have it run
// a program of theirs as the install's owner.
error checkProgramToRun(const std::string& path);

}  // namespace updater
