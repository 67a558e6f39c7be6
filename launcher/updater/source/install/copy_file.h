// The one copy of the install transaction: the bytes go to "<destination>.tmp" beside
// the destination, are forced to stable storage, and the complete file is renamed over
// the destination in one step. At every moment the destination holds its complete old
// bytes or its complete new bytes. Errors are the failing step's own, unchanged.
#pragma once

#include <string>

#include "common/error.h"

namespace updater {

error copyFile(const std::string& source, const std::string& destination);

}  // namespace updater
