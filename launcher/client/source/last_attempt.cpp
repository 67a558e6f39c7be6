#include "launcher_client/last_attempt.h"

#include "launcher_contract/install_layout.h"
#include "launcher_contract/last_attempt_record.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/json_text.h"

#include "launcher_contract/offered_release.h"
#include "launcher_client_internal/public_error.h"

namespace launcher_client {

result<lastAttempt> readLastAttempt(const std::string& installDir) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  if (auto e = updater::checkInstallFile(layout, layout.LastAttempt)) return {{}, untrusted(e)};
  auto read = updater::readAttempt(layout.LastAttempt);
  if (!read) return {{}, publicError(read.err)};
  updater::attemptRecord& record = read.value;
  lastAttempt attempt;
  attempt.Mode = record.Mode == updater::kAttemptModeRecover ? attemptMode::recover : attemptMode::apply;
  attempt.StartedAt = std::move(record.StartedAt);
  attempt.EndedAt = std::move(record.EndedAt);
  attempt.Status = record.Status;
  attempt.Release = std::move(record.Release);
  attempt.Sequence = record.Sequence;
  attempt.Restored = record.Restored;
  attempt.RecoveredInterrupted = record.RecoveredInterrupted;
  attempt.LauncherExitCode = record.LauncherExitCode;
  attempt.Lines = std::move(record.Lines);
  if (attempt.Mode == attemptMode::apply && attempt.Sequence > 0) {
    const auto offered = updater::readOfferedRelease(installDir);
    if (offered && offered->Sequence == attempt.Sequence) {
      attempt.Channel = offered->Channel;
      attempt.RolloutPercent = offered->RolloutPercent;
      attempt.RolloutRequired = offered->RolloutRequired;
    }
  }
  return {std::move(attempt), ok()};
}

std::string attemptReport(const lastAttempt& attempt) {
  using updater::jsonString;
  const auto orNull = [](const auto& value, auto text) { return value ? text(*value) : std::string("null"); };
  const auto number = [](std::int64_t value) { return std::to_string(value); };
  const auto truth = [](bool value) { return std::string(value ? "true" : "false"); };
  std::string out = "{\"attempt_version\": 1";
  out += ", \"mode\": " +
         jsonString(attempt.Mode == attemptMode::recover ? updater::kAttemptModeRecover : updater::kAttemptModeApply);
  out += ", \"started_at\": " + jsonString(attempt.StartedAt);
  out += ", \"ended_at\": " + orNull(attempt.EndedAt, [](const std::string& t) { return jsonString(t); });
  out += ", \"status\": " + orNull(attempt.Status, number);
  out += ", \"release\": " + jsonString(attempt.Release);
  out += ", \"sequence\": " + number(attempt.Sequence);
  out += ", \"restored\": " + orNull(attempt.Restored, truth);
  out += ", \"recovered_interrupted\": " + truth(attempt.RecoveredInterrupted);
  out += ", \"launcher_exit_code\": " + orNull(attempt.LauncherExitCode, number);
  out += ", \"lines\": [";
  for (std::size_t i = 0; i < attempt.Lines.size(); ++i) out += (i == 0 ? "" : ", ") + jsonString(attempt.Lines[i]);
  out += "]";
  out += ", \"channel\": " + (attempt.Channel.empty() ? std::string("null") : jsonString(attempt.Channel));
  out += ", \"rollout_percent\": " + orNull(attempt.RolloutPercent, number);
  out += ", \"rollout_required\": " + truth(attempt.RolloutRequired);
  out += "}";
  return out;
}

}  // namespace launcher_client
