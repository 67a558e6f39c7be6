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
  // Added by the kit for an applying run of the release that the fetch library's check
  // last offered this install (its note, updates/launcher_offered_release.json): the
  // channel it came from ("" when unknown), the roll-out's share in force when it was
  // offered (none without a roll-out), and whether it was taken below the pointer's
  // required_below whatever the share. Never the install id.
  std::string Channel;
  std::optional<std::int32_t> RolloutPercent;
  bool RolloutRequired = false;
};

// The record. An error when there is none (`err.notFound` is set: no applying or
// recovering run yet), when it is damaged (a key without a value, other than the four
// that may be null and read as null when left out), or when it is of a version this
// library does not know ("attempt_version" other than 1). Unknown keys are skipped.
result<lastAttempt> readLastAttempt(const std::string& installDir);

// The attempt as one line of JSON (no line feed in it or after it), for a launcher to
// forward to its team's own endpoint once per attempt: the members of the updater's record
// ("attempt_version", "mode", "started_at", "ended_at", "status", "release", "sequence",
// "restored", "recovered_interrupted", "launcher_exit_code", "lines"), then "channel"
// (null when unknown), "rollout_percent" (null without a roll-out) and "rollout_required". The kit sends nothing
// itself. `update_signer advance` reads a file of such lines. "lines" are the updater's log lines, which may name the
// install's folder.
std::string attemptReport(const lastAttempt& attempt);

}  // namespace launcher_client
