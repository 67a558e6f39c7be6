// Windows path syntax used on every build: manifest entries name Windows files.
#pragma once

#include <cstddef>
#include <string_view>

namespace updater {

inline bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of a leading volume prefix: "C:", "\\server\share", or a device path prefix
// such as "\\?\C:" / "\\.\device"; 0 when there is none.
std::size_t windowsVolumeLength(std::string_view path);

}  // namespace updater
