// Joining paths: elements are joined with the native separator, empty elements are
// skipped and the result is cleaned lexically (separators collapse, "." drops out, ".."
// removes the element before it, no trailing separator except on a root). A joined
// path is never made absolute.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater::platform {

extern const char kPathSeparator;

std::string joinPath(std::initializer_list<std::string_view> elements);

// `path` made absolute against the working directory and cleaned as joinPath cleans;
// "" when the working directory cannot be read. Names are not resolved through links.
std::string absolutePath(std::string_view path);

// Whether two cleaned paths name the same entry by their text alone: letter case counts
// on POSIX and not on Windows.
bool samePathText(std::string_view a, std::string_view b);

// The full path of the running program's own executable file: the name it was started
// under, also once another file has taken that name.
result<std::string> currentExecutablePath();

}  // namespace updater::platform
