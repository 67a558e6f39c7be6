#include "launcher_client/install_state.h"

#include <algorithm>

#include "launcher_contract/install_layout.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_client/recovery.h"
#include "launcher_platform/files.h"
#include "launcher_contract/last_update_record.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {

namespace platform = updater::platform;

result<installState> readInstallState(const std::string& installDir, std::int32_t ownSequence) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  // Neither the journal nor the record says anything in an install that others may change.
  for (const std::string* record : {&layout.Journal, &layout.LastUpdate}) {
    if (auto e = updater::checkInstallFile(layout, *record)) return {{}, untrusted(e)};
  }
  installState state;
  state.UpdateRunning = updateRunning(installDir);
  state.Mixed = !platform::queryStatus(layout.Journal);
  if (state.Mixed) {
    if (auto journal = updater::readJournal(layout.Journal)) {
      state.InterruptedRelease = journal.value.Release;
      state.InterruptedSequence = journal.value.Sequence;
    }
  }
  // The updater's own reading of the record. The launcher's own sequence counts only
  // while the install is whole: in a mixed one the launcher may be the interrupted one.
  const auto recorded = updater::readInstalledSequence(layout, 0);
  if (recorded.Unknown) return {{}, publicError(recorded.Unknown)};
  state.Sequence = state.Mixed ? recorded.Sequence : std::max(recorded.Sequence, ownSequence);
  if (recorded.Sequence > 0) {
    // The release label, when the record is one the kit reads whole.
    if (auto record = updater::readState(layout.LastUpdate)) state.Release = record.value.Release;
  }
  return {std::move(state), ok()};
}

std::string mixedInstallText(const installState& state) {
  std::string update = "an update";
  if (state.InterruptedSequence > 0) {
    update +=
        " to release " + state.InterruptedRelease + " (sequence " + std::to_string(state.InterruptedSequence) + ")";
  }
  return "the install is mixed: " + update + " was cut short and its files were not all put back (" +
         "updates/launcher_update_journal.json is there)";
}

}  // namespace launcher_client
