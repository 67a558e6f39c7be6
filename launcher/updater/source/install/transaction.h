// Backup, replacement and rollback of the installed launcher files.
#pragma once

#include <string>

#include "common/error.h"
#include "install/update_state.h"
#include "platform/clock.h"
#include "trust/manifest.h"

namespace updater {

// "<install>/updates/launcher_rollback/<UTC stamp>".
std::string rollbackDirectoryPath(const std::string& installDir, const platform::calendarTime& utc);

// An empty journal for this run.
updateState beginJournal(const manifest& m, std::string rollbackDir, std::string updatedAt);

// Which entry a phase failed on, and why.
struct entryFailure {
  error err;
  std::string Target;
};

// Copies every enabled target that exists into the rollback directory, appending one
// journal item per enabled entry. A target whose status cannot be read for any reason
// but "not found" fails the backup: a later restore must never delete a file it did not save.
entryFailure backupTargets(const std::string& installDir, const manifest& m, updateState& journal);

// Copies each enabled staged file over its installed file and checks the installed copy.
struct replaceFailure {
  enum class step { none, copy, verify } Step = step::none;
  error err;
  std::string Target;
};
replaceFailure replaceTargets(const std::string& installDir, const std::string& stageDir, const manifest& m);

// Puts every journal item back (backup copied over, or a file that did not exist
// removed), carrying on past failures; returns the first failure.
error restore(const updateState& journal, const std::string& installDir);

}  // namespace updater
