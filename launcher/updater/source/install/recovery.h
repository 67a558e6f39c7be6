// Recovery of an update that was interrupted (power loss, a killed process, a crash)
// between its first backup and its end, from the journal it left.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_platform/error.h"
#include "launcher_contract/install_layout.h"

namespace updater {

struct recoveryOutcome {
  bool found = false;      // a journal was there
  bool recovered = false;  // and files that it had changed were put back as it describes
  std::string Release;     // the interrupted update's, when recovered
  std::int32_t Sequence = 0;
  bool refused = false;  // what it would act on is not of the install's owner alone (install/install_trust.h)
  error err;             // the journal was refused or the restore failed; the journal stays
};

// Reads the install's journal and puts the previous files back as it describes, then
// removes it. Nothing to do when there is no journal, or when the state file records the
// journal's own update as completed (the run ended between the two writes): the journal
// is then only removed; the same when the interrupted run had changed no target yet
// (`recovered` stays false). A journal that cannot be read or is refused changes nothing,
// and so does an install whose journal, record, rollback folder or backups another
// account could have put there or changed (`refused`). Never creates a rollback directory.
recoveryOutcome recoverInterruptedUpdate(const installLayout& layout);

}  // namespace updater
