// The rollback journal on disk: "updates/launcher_update_journal.json". An applying run
// writes it once its rollback directory exists, before the first backup, rewrites it as
// each backup completes and once more before the first replacement. While it exists the
// install may hold a mix of old and new files, and the journal says what was done and so
// how to undo it. It is removed once the run ends in a known state.
//
// Format (JSON, written as the state file is, LF line ends):
//   {
//     "journal_version": 2,
//     "release": "<manifest release>",
//     "sequence": <manifest sequence>,
//     "rollback_dir": "<folder name under updates/launcher_rollback>",
//     "phase": "backup" | "replace",
//     "placements_recorded": true,                          (once replacement began)
//     "items": [ { "target": "<target as written>", "existed": true|false,
//                  "backed_up": true|false, "backup_size": <bytes>,
//                  "backup_sha256": "<64 hex digits>",
//                  "replacing": true|false, "placed": true|false,  (with the member above)
//                  "moved_aside": "<path>" }, ... ]
//   }
// "existed": the target was there when the run began; "backed_up": its copy in the
// rollback directory is complete, with that size and digest; "replacing": written before
// the run began to put the new file at the target's name (its temporary copy may lie
// beside it, and the new file may already hold the name); "placed": written once the new
// file holds the name; "moved_aside": where a running program's file went to free the
// target's name, relative to the install directory ("" when nothing was moved), written
// with "placed". "phase" becomes "replace" just before the first target is replaced.
// A journal without "placements_recorded" (from an earlier updater, or cut short before
// its first replacement) says nothing of single targets: its undo judges each target by
// its bytes. Version 1 journals (a full "rollback_dir" path, no backup size, digest or
// moved file) are still read. Updaters that know none of the newer members read the
// journal as such an earlier one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_platform/error.h"
#include "launcher_contract/install_layout.h"

namespace updater {

// One target of the install, as the run has handled it so far.
struct placement {
  std::string Target;
  bool Existed = false;
  bool BackedUp = false;
  std::int64_t BackupSize = -1;  // -1: not recorded (a version 1 journal)
  std::string BackupSHA256;
  std::string MovedAside;
  bool Replacing = false;  // the run began to put the new file at the target's name
  bool Placed = false;     // the new file holds the name
};

struct updateJournal {
  std::int32_t JournalVersion = 2;
  std::string Release;
  std::int32_t Sequence = 0;
  std::string RollbackDir;  // the folder's name; a version 1 journal's full path is cut to it when read
  std::string Phase;        // "backup" or "replace"
  // The items' Replacing and Placed say what was done to each target: without them (an
  // earlier updater's journal), what a target holds says it.
  bool PlacementsRecorded = false;
  std::vector<placement> Items;
};

inline constexpr char kJournalPhaseBackup[] = "backup";
inline constexpr char kJournalPhaseReplace[] = "replace";

std::string encodeJournal(const updateJournal& journal);
// Through "<path>.tmp", synced and renamed over the journal.
error writeJournal(const std::string& path, const updateJournal& journal);
// The file system's error (`notFound` when there is none), or the reader's.
result<updateJournal> readJournal(const std::string& path);
// The "rollback_dir" of the journal at path, as written (a folder name, or a version 1
// journal's full path), reading that member alone, so that nothing else of the journal's
// form matters to a reader that needs only the folder: the file system's error
// (`notFound` when there is none), or the reader's; an empty one is refused.
result<std::string> readJournalRollbackDir(const std::string& path);

// Refuses a journal that this install must not act on: an unknown version or phase, a
// rollback directory that is no plain folder name, a target that is not one of the four
// launcher files, or a moved file outside the install.
error checkJournal(const updateJournal& journal);

}  // namespace updater
