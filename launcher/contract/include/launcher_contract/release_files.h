// The four files of a release and how their names are read: the names an install gives
// them, and the name a manifest entry's "source" or "target" text stands for.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace updater {

// The four files of a release, by their installed names, in the order in which a
// missing one is reported.
inline constexpr std::string_view kLauncherFileName = "qel_vyn_launcher.exe";
inline constexpr std::string_view kCoreFileName = "qel_vyn_core.exe";
inline constexpr std::string_view kInjectorFileName = "vyninjector.exe";
inline constexpr std::string_view kUpdaterFileName = "qel_vyn_updater.exe";
inline constexpr std::array<std::string_view, 4> kReleaseFileNames = {kLauncherFileName, kCoreFileName,
                                                                      kInjectorFileName, kUpdaterFileName};

// The last element of a path text by Windows rules (both slashes separate; a volume
// prefix is set aside); "." for an empty text, "\" when nothing but separators remain.
std::string lastPathElement(std::string_view path);

// The name a manifest entry's target has in the install.
inline std::string installFileName(std::string_view target) { return lastPathElement(target); }

// "<directory>/<install file name>" for the install or a rollback directory; nothing is
// trimmed.
std::string targetPathIn(std::string_view directory, std::string_view target);

// "<stage>/files/<last element of source>": where a manifest entry's file is staged.
std::string stagedFilePath(std::string_view stageDir, std::string_view source);

}  // namespace updater
