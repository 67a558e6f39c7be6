// Where the updater keeps its files in an install directory. Paths are joined and cleaned
// like the updater's.
#pragma once

#include <string>

namespace launcher_client {

// The four files of a release, by their installed names.
inline constexpr const char* kLauncherFile = "qel_vyn_launcher.exe";
inline constexpr const char* kCoreFile = "qel_vyn_core.exe";
inline constexpr const char* kInjectorFile = "vyninjector.exe";
inline constexpr const char* kUpdaterFile = "qel_vyn_updater.exe";

std::string updatesDirectory(const std::string& installDir);           // updates
std::string updaterLogPath(const std::string& installDir);             // updates/launcher_updater.log
std::string lastUpdatePath(const std::string& installDir);             // updates/launcher_last_update.json
std::string rollbackRoot(const std::string& installDir);               // updates/launcher_rollback
std::string journalPath(const std::string& installDir);                // updates/launcher_update_journal.json
std::string lockPath(const std::string& installDir);                   // updates/launcher_updater.lock
std::string installedUpdaterPath(const std::string& installDir);       // qel_vyn_updater.exe

}  // namespace launcher_client
