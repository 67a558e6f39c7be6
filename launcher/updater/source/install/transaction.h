// Backup, replacement and rollback of the installed launcher files. The journal is the
// record of what the run did to each target; a failure in the same run, a missed
// handshake and the recovery of an interrupted run all undo exactly that through restore.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"
#include "launcher_contract/install_layout.h"
#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_platform/clock.h"
#include "trust/manifest.h"

namespace updater {

// The name of a run's rollback directory: its UTC stamp.
std::string rollbackFolderName(const platform::calendarTime& utc);

// An empty journal for this run, in its backup phase.
updateJournal beginJournal(const manifest& m, std::string rollbackFolder);

// Which entry a phase failed on, and why. `journal` marks a failure to write the
// journal file rather than to copy a target.
struct entryFailure {
  error err;
  std::string Target;
  bool journal = false;
};

// Records in the journal whether each enabled target exists, then copies every existing
// one into the rollback directory, recording each completed copy with its size and
// SHA-256. A target whose status cannot be read for any reason but "not found" fails the
// backup: a later restore must never delete a file it did not save.
entryFailure backupTargets(const installLayout& layout, const manifest& m, updateJournal& journal);

// Marks the journal: replacement begins.
error markReplacing(const installLayout& layout, updateJournal& journal);

// Copies each enabled staged file over its installed file. Each copy is hashed as it is
// made and takes the name only when it matches its entry; the installed copy is then
// checked once more. The journal records each target as being replaced before its copy
// begins, and as placed once the copy holds the name; a record that cannot be written
// stops the replacement there (`journal`). The running updater's own file, which cannot
// be replaced while it runs (Windows), is moved into the rollback directory, and the
// journal says where.
struct replaceFailure {
  enum class step { none, copy, verify, journal } Step = step::none;
  error err;
  std::string Target;
};
replaceFailure replaceTargets(const installLayout& layout, const std::string& stageDir, const manifest& m,
                              updateJournal& journal);

// Puts the install back as the journal describes it, and does only what undoes the run:
// before replacement began nothing is touched; a target that the journal does not record
// as being replaced is left alone (a journal that records no placements, as earlier
// updaters wrote it, leaves that to the next rule); a target that holds its backup's bytes
// already, or that did not exist and is absent, is left alone; a backup is put back only
// when it still has the size and SHA-256 recorded for it (a journal without them puts it
// back unchecked); a target that a running program holds is moved aside to free its name
// (into the rollback directory when it exists, else beside the target); a temporary file
// that the run left beside a target goes too. Walks every item, carries on past a failure
// and returns the first one. A backup that cannot be copied back for lack of room is
// tried again once the others are back, and when there is still no room, the backup
// itself is moved into place (the rollback folder then no longer holds it). `changed`,
// when given, counts the targets written back or removed.
error restore(const updateJournal& journal, const installLayout& layout, int* changed = nullptr);

// The room an applying run needs on the install's volume, asked before its first backup:
// a backup of every target that exists and, at the replacement that takes the most, the
// temporary copy of the new file beside the targets replaced before it (a target that
// grows keeps its growth); each file counted in whole 4 KiB blocks, and 64 KiB more for
// the journal and the records.
std::uint64_t roomNeeded(const installLayout& layout, const manifest& m);

// The record of a completed update, as the state file keeps it: the journal's release,
// sequence and items, with the rollback directory joined under the install directory as
// it was given.
updateState stateRecord(const updateJournal& journal, const std::string& installDirAsGiven, std::string updatedAt);

// Removes the files that earlier runs moved aside (in the rollback directories and
// beside the targets) once no program holds them any more; one that is still held stays
// for a later run. Nothing is reported. The runs whose journal is gone left no other
// record of them than their names.
void removeMovedAside(const installLayout& layout);

// Removes the files that the journal records as moved aside, once no program holds them;
// one still held stays (removeMovedAside finds it later). Nothing is reported.
void removeMovedAside(const installLayout& layout, const updateJournal& journal);

// Whether the journal records any target as being replaced: without such a record, the
// run changed no installed file.
bool anyPlacementBegun(const updateJournal& journal);

}  // namespace updater
