// What an install holds, judged from what is on disk rather than from which launcher
// runs: the record of the last update and, when an update was cut short or could not be
// put back, the journal that it left. A launcher asks this at its start, after the
// recovery of an interrupted update (launcher_client/recovery.h), to tell whether its
// last update took and which sequence it holds.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_client/error.h"

namespace launcher_client {

struct installState {
  // The sequence the install holds for sure, which a release must reach to be newer: the
  // record's, or `ownSequence` when that is higher or there is no record; for a mixed
  // install the record's alone (0 without one), since the running launcher may be a file
  // of the update that was cut short.
  std::int32_t Sequence = 0;
  std::string Release;  // the record's release, "" without a record
  // Files of two releases may lie side by side: an update's journal is there and no
  // update runs. It stays so until a recovery puts the update back (status 0) or a
  // proven release is applied over it (launcher_fetch's check offers one).
  bool Mixed = false;
  // The journal's release and sequence, when it is there and can be read: the update
  // that was cut short.
  std::string InterruptedRelease;
  std::int32_t InterruptedSequence = 0;
  // An update or a recovery holds the install's lock right now.
  bool UpdateRunning = false;
};

// The install's state. An error when the record is there but cannot be read: the
// launcher then cannot tell what is installed and should not update. (A journal that
// cannot be read still makes the install mixed.)
result<installState> readInstallState(const std::string& installDir, std::int32_t ownSequence);

// "the install is mixed: an update to release <r> (sequence <n>) was cut short and its
// files were not all put back (updates/launcher_update_journal.json is there)".
std::string mixedInstallText(const installState& state);

}  // namespace launcher_client
