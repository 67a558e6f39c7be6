// The rollback journal on disk: "updates/launcher_update_journal.json". An applying run
// writes it once its rollback directory exists, before the first backup, and rewrites it
// as each backup completes and once more before the first replacement. While it exists,
// the install may hold a mix of old and new files, and the journal says how to put the
// old ones back. It is removed once the run ends in a known state.
//
// Format (JSON, written as the state file is, LF line ends):
//   {
//     "journal_version": 1,
//     "release": "<manifest release>",
//     "sequence": <manifest sequence>,
//     "rollback_dir": "<this run's rollback directory>",
//     "phase": "backup" | "replace",
//     "items": [ { "target": "<target as written>", "existed": true|false,
//                  "backed_up": true|false }, ... one per enabled entry ]
//   }
// "existed": the target was there when the run began; "backed_up": its copy in the
// rollback directory is complete. "phase" becomes "replace" just before the first target
// is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "install/update_state.h"

namespace updater {

struct journalItem {
  std::string Target;
  bool Existed = false;
  bool BackedUp = false;
};

struct updateJournal {
  std::int32_t JournalVersion = 1;
  std::string Release;
  std::int32_t Sequence = 0;
  std::string RollbackDir;
  std::string Phase;  // "backup" or "replace"
  std::vector<journalItem> Items;
};

inline constexpr char kJournalPhaseBackup[] = "backup";
inline constexpr char kJournalPhaseReplace[] = "replace";

std::string journalPath(const std::string& installDir);

std::string encodeJournal(const updateJournal& journal);
// Through "<path>.tmp", synced and renamed over the journal.
error writeJournal(const std::string& path, const updateJournal& journal);
// The file system's error (`notFound` when there is none), or the reader's.
result<updateJournal> readJournal(const std::string& path);

// Refuses a journal that this install must not act on: an unknown version or phase, a
// rollback directory that is not a direct child of "updates/launcher_rollback" of
// `installDir`, or a target that is not one of the four launcher files.
error checkJournal(const updateJournal& journal, const std::string& installDir);

// What a restore does for it: every target whose backup is complete is copied back and
// every target that did not exist is removed; a target not yet backed up was never
// touched and is left alone.
updateState restorePlan(const updateJournal& journal);

}  // namespace updater
