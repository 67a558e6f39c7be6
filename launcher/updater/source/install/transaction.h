// Backup, replacement and rollback of the installed launcher files.
#pragma once

#include <string>

#include "common/error.h"
#include "install/journal.h"
#include "install/update_state.h"
#include "platform/clock.h"
#include "trust/manifest.h"

namespace updater {

// "<install>/updates/launcher_rollback/<UTC stamp>".
std::string rollbackDirectoryPath(const std::string& installDir, const platform::calendarTime& utc);

// An empty journal for this run.
updateState beginJournal(const manifest& m, std::string rollbackDir, std::string updatedAt);

// Which entry a phase failed on, and why. `journal` marks a failure to write the
// journal file rather than to copy a target.
struct entryFailure {
  error err;
  std::string Target;
  bool journal = false;
};

// Records in the journal file whether each enabled target exists, then copies every
// existing one into the rollback directory, recording each completed copy, and appends
// one item per enabled entry to `journal`. A target whose status cannot be read for any
// reason but "not found" fails the backup: a later restore must never delete a file it
// did not save.
entryFailure backupTargets(const std::string& installDir, const manifest& m, updateState& journal,
                           updateJournal& journalFile, const std::string& journalFilePath);

// Marks the journal file: replacement begins.
error markReplacing(updateJournal& journalFile, const std::string& journalFilePath);

// Copies each enabled staged file over its installed file. Each copy is hashed as it is
// made and goes in place only when it matches its entry; the installed copy is then
// checked once more. A running updater's own file is moved into the rollback directory
// first.
struct replaceFailure {
  enum class step { none, copy, verify } Step = step::none;
  error err;
  std::string Target;
};
replaceFailure replaceTargets(const std::string& installDir, const std::string& stageDir, const manifest& m,
                              const std::string& rollbackDir);

// Puts every journal item back (backup copied over, or a file that did not exist
// removed), carrying on past failures; returns the first failure. The running updater's
// own file is moved into the rollback directory rather than overwritten.
error restore(const updateState& journal, const std::string& installDir);

}  // namespace updater
