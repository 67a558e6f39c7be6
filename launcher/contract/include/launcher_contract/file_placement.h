// Replacing a file so that it always holds either its complete old or its complete new
// bytes: the new bytes go to "<destination>.tmp" beside it, are forced to stable storage,
// and the closed file is renamed over the destination in one step. Creating the
// temporary file and the rename are tried again while another process holds the file
// for a moment (launcher_contract/busy_retry.h).
#pragma once

#include <functional>
#include <string>

#include "launcher_platform/error.h"
#include "launcher_platform/files.h"

namespace updater {

using fillFunction = std::function<error(platform::fileHandle)>;

// Creates `temporary` anew with `mode` (whatever stood there, a link included, is
// removed as itself first, and the new file is created exclusively: nothing is written
// through a link) and lets `fill` write into it, then syncs and closes it. The first
// failure of these wins; on any of them the temporary file is removed.
error writeTemporary(const std::string& temporary, unsigned mode, const fillFunction& fill);

// Renames the complete `temporary` over `destination` and makes the rename durable. A
// failed rename leaves the temporary file in place.
error renameIntoPlace(const std::string& temporary, const std::string& destination);

// Both, through "<destination>.tmp".
error replaceThroughTemporary(const std::string& destination, unsigned mode, const fillFunction& fill);

// The same, for a placement that judges the bytes before they take the name and puts them
// there its own way (install/file_placement.h): once the temporary file is complete,
// `admit` may refuse it with an error, which removes it; `rename` then puts it in place
// (renameIntoPlace when empty) and leaves it where it is when that fails. The first
// failure is returned as it is.
using admitFunction = std::function<error()>;
using renameFunction = std::function<error(const std::string& temporary, const std::string& destination)>;
error replaceThroughTemporary(const std::string& destination, unsigned mode, const fillFunction& fill,
                              const admitFunction& admit, const renameFunction& rename);

}  // namespace updater
