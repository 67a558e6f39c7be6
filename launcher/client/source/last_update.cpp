#include "launcher_client/last_update.h"

#include "common/install_layout.h"
#include "install/install_trust.h"
#include "install/state_file.h"
#include "launcher_client/install_paths.h"
#include "trust/sequence_floor.h"

#include "public_error.h"

namespace launcher_client {

result<updateRecord> readLastUpdate(const std::string& installDir) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.LastUpdate)) return {{}, untrusted(e)};
  auto read = updater::readState(layout.LastUpdate);
  if (!read) return {{}, publicError(read.err)};
  updateRecord record;
  record.UpdatedAt = std::move(read.value.UpdatedAt);
  record.Release = std::move(read.value.Release);
  record.Sequence = read.value.Sequence;
  record.RollbackDir = std::move(read.value.RollbackDir);
  for (auto& item : read.value.Items) record.Items.push_back({std::move(item.Target), item.Existed});
  return {std::move(record), ok()};
}

result<std::int32_t> installedSequence(const std::string& installDir, std::int32_t builtInSequence) {
  // The updater's own reading of the floor, with the launcher's sequence as the minimum.
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.LastUpdate)) return {{}, untrusted(e)};
  const auto installed = updater::readInstalledSequence(layout, builtInSequence);
  if (installed.Unknown) return {{}, publicError(installed.Unknown)};
  return {installed.Sequence, ok()};
}

}  // namespace launcher_client
