#include "launcher_client/this_process.h"

#include "launcher_platform/paths.h"
#include "launcher_platform/process.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {

result<std::string> ownExecutablePath() { return publicResult(updater::platform::currentExecutablePath()); }

std::int32_t ownProcessId() { return updater::platform::currentProcessId(); }

result<std::int32_t> startOwnProgramAgain(const std::vector<std::string>& arguments,
                                          const std::string& workingDirectory) {
  auto self = updater::platform::currentExecutablePath();
  if (!self) return {{}, publicError(self.err)};
  return publicResult(updater::platform::startDetached(self.value, arguments, workingDirectory));
}

}  // namespace launcher_client
