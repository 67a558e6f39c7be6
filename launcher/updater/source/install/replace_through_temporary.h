// Replacing a file so that it always holds either its complete old or its complete new
// bytes: the new bytes go to "<destination>.tmp" beside it, are forced to stable storage,
// and the closed file is renamed over the destination in one step.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "platform/files.h"

namespace updater {

// `fill` writes the new bytes into the open temporary file. Its error comes first, then
// a failed sync or close; on any of them the temporary file is removed and the
// destination left alone. A failed rename leaves the complete temporary file in place.
error replaceThroughTemporary(const std::string& destination, unsigned mode,
                              const std::function<error(platform::fileHandle)>& fill);

}  // namespace updater
