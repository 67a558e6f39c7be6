// Where everything of an install lies: one record, made once from the install directory,
// that the updater's phases, its journal and recovery, and the launcher library share.
#pragma once

#include <string>
#include <string_view>

#include "launcher_contract/release_files.h"

namespace updater {

struct installLayout {
  std::string Root;          // the install directory, absolute and cleaned
  std::string Updates;       // updates
  std::string Log;           // updates/launcher_updater.log
  std::string LastUpdate;    // updates/launcher_last_update.json
  std::string LastAttempt;   // updates/launcher_last_attempt.json
  std::string Journal;       // updates/launcher_update_journal.json
  std::string Lock;          // updates/launcher_updater.lock
  std::string RollbackRoot;  // updates/launcher_rollback
  std::string HealthFolder;  // updates/launcher_health
  std::string HeldBack;      // updates/launcher_held_back.json (the launcher kit's)
  std::string InstallId;     // updates/launcher_install_id.txt (the launcher kit's)
  std::string Offered;       // updates/launcher_offered_release.json (the launcher kit's)

  // "<Root>/<name>", "<RollbackRoot>/<folder>" and "<HealthFolder>/<token>.ok"; each
  // argument is one path element, used as given.
  std::string file(std::string_view name) const;
  std::string rollbackDir(std::string_view folder) const;
  std::string healthMarker(std::string_view token) const;
};

// The layout of the install at `installDir`, made absolute against the working directory
// (a relative or empty text names a folder there). When the working directory cannot be
// read, the text is used as it is. Everything a run does goes through these paths.
installLayout layoutOf(std::string_view installDir);

// The same names joined under `installDir` exactly as it was given, relative when it is:
// for the texts that show the install directory as the caller wrote it (the state
// record's rollback directory, the marker path a launcher is told about).
installLayout layoutAsGiven(std::string_view installDir);

// The temporary file beside `path` that a rewrite of it fills before renaming it over
// `path`: "<path>.tmp". A run that was cut short may leave one; the next removes it.
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline std::string temporaryPathOf(std::string_view path) { return std::string(path) + std::string(kTemporarySuffix); }

}  // namespace updater
