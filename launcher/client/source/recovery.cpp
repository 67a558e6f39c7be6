#include "launcher_client/recovery.h"

#include "launcher_client/install_paths.h"
#include "platform/files.h"
#include "platform/process.h"

#include "public_error.h"

namespace launcher_client {

namespace platform = updater::platform;

bool interruptedUpdatePending(const std::string& installDir) { return !platform::queryStatus(journalPath(installDir)); }

result<int> recoverInterruptedUpdate(const std::string& updaterPath, const std::string& installDir,
                                     std::int64_t timeoutNanoseconds) {
  auto finished = platform::runToEnd(updaterPath, {"-recover", "-install-dir", installDir}, "", timeoutNanoseconds);
  if (!finished) return {{}, publicError(finished.err)};
  return {finished.value.exitStatus, ok()};
}

}  // namespace launcher_client
