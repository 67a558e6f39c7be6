#include "launcher_client/last_attempt.h"

#include "common/install_layout.h"
#include "install/attempt_record.h"
#include "install/install_trust.h"

#include "public_error.h"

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
  return {std::move(attempt), ok()};
}

}  // namespace launcher_client
