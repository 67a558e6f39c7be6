#include "launcher_client/this_process.h"

#include "platform/paths.h"
#include "platform/process.h"

#include "public_error.h"

namespace launcher_client {

result<std::string> ownExecutablePath() { return publicResult(updater::platform::currentExecutablePath()); }

std::int32_t ownProcessId() { return updater::platform::currentProcessId(); }

}  // namespace launcher_client
