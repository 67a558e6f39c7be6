// Where the updater keeps its files in an install directory, and how paths are joined.
// Every path is UTF-8 text. The names come from the updater's own layout of an install,
// made absolute against the working directory as the updater makes them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace launcher_client {

// The four files of a release, by their installed names.
inline constexpr const char* kLauncherFile = "qel_vyn_launcher.exe";
inline constexpr const char* kCoreFile = "qel_vyn_core.exe";
inline constexpr const char* kInjectorFile = "vyninjector.exe";
inline constexpr const char* kUpdaterFile = "qel_vyn_updater.exe";

std::string updatesDirectory(const std::string& installDir);      // updates
std::string updaterLogPath(const std::string& installDir);        // updates/launcher_updater.log
std::string lastUpdatePath(const std::string& installDir);        // updates/launcher_last_update.json
std::string lastAttemptPath(const std::string& installDir);       // updates/launcher_last_attempt.json
std::string rollbackRoot(const std::string& installDir);          // updates/launcher_rollback
std::string journalPath(const std::string& installDir);           // updates/launcher_update_journal.json
std::string lockPath(const std::string& installDir);              // updates/launcher_updater.lock
std::string heldBackPath(const std::string& installDir);          // updates/launcher_held_back.json
std::string installIdPath(const std::string& installDir);         // updates/launcher_install_id.txt
std::string offeredReleasePath(const std::string& installDir);    // updates/launcher_offered_release.json
std::string installedUpdaterPath(const std::string& installDir);  // qel_vyn_updater.exe
// Where we suggest staging a release: a folder of its own inside the install, which the
// updater removes after a confirmed update.
std::string stageDirectory(const std::string& installDir);  // updates/stage

// Joins path elements with the system's separator and cleans the result as the updater
// does: empty elements are skipped, separators collapse, "." drops out, ".." removes the
// element before it, and no separator is left at the end except on a root. The result is
// absolute only when the first element is.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace launcher_client
