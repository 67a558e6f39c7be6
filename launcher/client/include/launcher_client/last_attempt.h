// The record of the updater's last applying or recovering run,
// "<install>/updates/launcher_last_attempt.json": how an update that the launcher started
// before it exited went, as data. The updater writes it when such a run starts (without
// a status) and again when it ends; a run that was killed leaves no status. A -verify-only
// run writes none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher_client/error.h"

namespace launcher_client {

enum class attemptMode {
  apply,    // an applying run: "mode": "apply"
  recover,  // a -recover run: "mode": "recover"
};

struct lastAttempt {
  attemptMode Mode = attemptMode::apply;
  std::string StartedAt;               // UTC, RFC 3339, as in the record of the last update
  std::optional<std::string> EndedAt;  // none while the run goes on, or when it was killed
  std::optional<int> Status;           // the exit status (launcher_client/exit_status.h); none as EndedAt
  // The manifest's release and sequence once its signature was verified (also when its
  // contract was then refused), else "" and 0. For -recover: the journal's, when it put
  // an update back.
  std::string Release;
  std::int32_t Sequence = 0;
  // Whether a restore of the previous files ran and put everything back (true) or failed
  // (false); none when no restore ran.
  std::optional<bool> Restored;
  // Whether the run first put back an update that an earlier run had left half done.
  bool RecoveredInterrupted = false;
  // The exit code of the new launcher when it ended before confirming its health.
  std::optional<std::int64_t> LauncherExitCode;
  // The lines the run wrote to the log, without their time stamps, in order.
  std::vector<std::string> Lines;
};

// The record. An error when there is none (`err.notFound` is set: no applying or
// recovering run yet), when it is damaged (a key without a value, other than the four
// that may be null and read as null when left out), or when it is of a version this
// library does not know ("attempt_version" other than 1). Unknown keys are skipped.
result<lastAttempt> readLastAttempt(const std::string& installDir);

}  // namespace launcher_client
