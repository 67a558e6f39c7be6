#include "platform/paths.h"

namespace updater::platform {

// Windows accepts "/" too, but names built by the program use the native separator.
const char kPathSeparator = '\\';

}  // namespace updater::platform
