#include "launcher_contract/file_placement.h"

#include "launcher_contract/busy_retry.h"
#include "launcher_contract/install_layout.h"

namespace updater {
namespace {

// A fresh file at `temporary`. Whatever stands there (a file left by an earlier run, or
// a link planted to make us write elsewhere) is removed as the entry it is, and the file
// is then created exclusively, so nothing is ever written through a link. Another
// process that puts something there in between only costs another round.
result<platform::fileHandle> createFresh(const std::string& temporary, unsigned mode) {
  result<platform::fileHandle> created;
  for (int round = 0; round < 3; ++round) {
    const error removed = retryWhileBusy(temporary, [&] { return platform::removePath(temporary); });
    if (removed && !removed.notFound) return {{}, removed};
    created = retryWhileBusy(temporary, [&] { return platform::createExclusive(temporary, mode); });
    if (created || !created.err.exists) return created;
  }
  return created;
}

}  // namespace

error writeTemporary(const std::string& temporary, unsigned mode, const fillFunction& fill) {
  auto created = createFresh(temporary, mode);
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
  return replaceThroughTemporary(destination, mode, fill, nullptr, nullptr);
}

error replaceThroughTemporary(const std::string& destination, unsigned mode, const fillFunction& fill,
                              const admitFunction& admit, const renameFunction& rename) {
  const std::string temporary = temporaryPathOf(destination);
  if (auto e = writeTemporary(temporary, mode, fill)) return e;
  if (admit) {
    if (auto refused = admit()) {
      (void)retryWhileBusy(temporary, [&] { return platform::removePath(temporary); });
      return refused;
    }
  }
  return rename ? rename(temporary, destination) : renameIntoPlace(temporary, destination);
}

}  // namespace updater
