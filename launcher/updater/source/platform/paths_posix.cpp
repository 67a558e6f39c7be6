#include "platform/paths.h"

namespace updater::platform {
const char kPathSeparator = '/';
}  // namespace updater::platform
