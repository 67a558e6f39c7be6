#include "launcher_client/last_update.h"

#include "launcher_contract/install_layout.h"
#include "launcher_platform/text.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_contract/time_stamps.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/install_state.h"
#include "launcher_contract/last_update_record.h"

#include "launcher_client_internal/public_error.h"
#include "update_lock.h"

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
  auto state = readInstallState(installDir, builtInSequence);
  if (!state) return {{}, state.err};
  return {state.value.Sequence, ok()};
}

result<bool> recordFreshInstall(const std::string& installDir, const std::string& release, std::int32_t sequence) {
  if (sequence <= 0)
    return {false, fail("a fresh install's record needs a sequence above 0, not " + std::to_string(sequence))};
  if (updater::trimSpace(release).empty()) return {false, fail("a fresh install's record needs a release label")};
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallEntries(layout)) return {false, untrusted(e)};
  const updateLock lock(installDir);
  if (lock.heldElsewhere()) return {false, ok()};
  if (lock.untrusted()) return {false, untrusted(lock.failure())};
  if (lock.failure()) return {false, publicError(lock.failure())};
  for (const std::string* path : {&layout.LastUpdate, &layout.Journal}) {
    const updater::error there = updater::platform::queryStatus(*path);
    if (!there) return {false, ok()};
    if (!there.notFound) return {false, publicError(there)};
  }
  updater::updateState state;
  state.UpdatedAt = updater::formatUpdatedAt(updater::platform::toUtc(updater::platform::wallClockNow()));
  state.Release = release;
  state.Sequence = sequence;
  state.RollbackDir = layout.RollbackRoot;
  if (auto e = updater::writeState(layout.LastUpdate, state)) return {false, publicError(e)};
  return {true, ok()};
}

}  // namespace launcher_client
