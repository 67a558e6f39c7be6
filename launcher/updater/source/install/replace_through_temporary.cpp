#include "install/replace_through_temporary.h"

namespace updater {

error replaceThroughTemporary(const std::string& destination, unsigned mode,
                              const std::function<error(platform::fileHandle)>& fill) {
  const std::string temporary = destination + ".tmp";
  auto created = platform::createOrTruncate(temporary, mode);
  if (!created) return created.err;

  error failure = fill(created.value);
  if (!failure) failure = platform::syncFile(created.value);
  const error closed = platform::closeFile(created.value);
  if (!failure) failure = closed;
  if (failure) {
    (void)platform::removePath(temporary);
    return failure;
  }
  if (auto e = platform::renameReplace(temporary, destination)) return e;
  (void)platform::syncParentDirectory(destination);
  return ok();
}

}  // namespace updater
