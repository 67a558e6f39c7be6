#include "install/replace_through_temporary.h"

#include "install/busy_retry.h"

namespace updater {

error writeTemporary(const std::string& temporary, unsigned mode, const fillFunction& fill) {
  auto created = retryWhileBusy(temporary, [&] { return platform::createOrTruncate(temporary, mode); });
  if (!created) return created.err;

  error failure = fill(created.value);
  if (!failure) failure = platform::syncFile(created.value);
  const error closed = platform::closeFile(created.value);
  if (!failure) failure = closed;
  if (failure) (void)platform::removePath(temporary);
  return failure;
}

error renameIntoPlace(const std::string& temporary, const std::string& destination) {
  if (auto e = retryWhileBusy(destination, [&] { return platform::renameReplace(temporary, destination); })) return e;
  (void)platform::syncParentDirectory(destination);
  return ok();
}

error replaceThroughTemporary(const std::string& destination, unsigned mode, const fillFunction& fill) {
  const std::string temporary = destination + ".tmp";
  if (auto e = writeTemporary(temporary, mode, fill)) return e;
  return renameIntoPlace(temporary, destination);
}

}  // namespace updater
