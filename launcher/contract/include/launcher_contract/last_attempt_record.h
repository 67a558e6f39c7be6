// The record of the last applying or recovering run, "updates/launcher_last_attempt.json",
// beside the log: what the launcher reads at its next start to learn how its last update
// went. A run writes it when it starts (status null) and again when it ends, so a run
// that was killed leaves null.
//
//   {
//     "attempt_version": 1,
//     "mode": "apply" | "recover",
//     "started_at": "<UTC, RFC 3339>",
//     "ended_at": "<UTC, RFC 3339>" | null,
//     "status": <exit status> | null,
//     "release": "<manifest release>",
//     "sequence": <manifest sequence>,
//     "restored": true | false | null,
//     "recovered_interrupted": true | false,
//     "launcher_exit_code": <code> | null,
//     "lines": [ "<log message>", ... ]
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"

namespace updater {

struct attemptRecord {
  std::int32_t AttemptVersion = 1;
  std::string Mode;  // "apply" or "recover"
  std::string StartedAt;
  std::optional<std::string> EndedAt;  // none while the run goes on
  std::optional<std::int32_t> Status;  // the exit status, none while the run goes on
  std::string Release;                 // the verified manifest's, or the recovered journal's
  std::int32_t Sequence = 0;
  std::optional<bool> Restored;                  // a restore ran: did it put everything back?
  bool RecoveredInterrupted = false;             // an interrupted update was put back first
  std::optional<std::int64_t> LauncherExitCode;  // the new launcher ended before confirming
  std::vector<std::string> Lines;                // the log messages of the run, without time stamps
};

inline constexpr char kAttemptModeApply[] = "apply";
inline constexpr char kAttemptModeRecover[] = "recover";

std::string encodeAttempt(const attemptRecord& record);
// Through "<path>.tmp", synced and renamed over the record.
error writeAttempt(const std::string& path, const attemptRecord& record);
// A file that is not such a record is an error, as is one that cannot be read: not JSON,
// a member of the wrong type, a key without a value (only "ended_at", "status",
// "restored" and "launcher_exit_code" may be null, or left out), an unknown version or
// mode, an empty "started_at" or a negative "sequence". Unknown keys are skipped.
result<attemptRecord> readAttempt(const std::string& path);
// The same rules for a record's text (a line of an outcome file, say).
result<attemptRecord> decodeAttempt(std::string_view document);

}  // namespace updater
