// Joining paths: elements are joined with the native separator, empty elements are
// skipped and the result is cleaned lexically (separators collapse, "." drops out, ".."
// removes the element before it, no trailing separator except on a root). A joined
// path is never made absolute.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.h"

namespace updater::platform {

extern const char kPathSeparator;

std::string joinPath(std::initializer_list<std::string_view> elements);

// The full path of the running program's own executable file.
result<std::string> currentExecutablePath();

}  // namespace updater::platform
