// The standard output and error handles the caller gave us; writes are not checked,
// since a windowless program may have neither.
#pragma once

#include <string_view>

namespace updater::platform {

void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

}  // namespace updater::platform
