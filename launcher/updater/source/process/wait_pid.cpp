/*
 * Waits for a process through a handle that it opens and closes itself, and turns the wait's
 * outcome into an error value.
 */
#include "process/wait_pid.h"

#include "launcher_platform/format.h"
#include "launcher_platform/process.h"

namespace updater {

error waitPID(std::int32_t pid, std::int64_t timeoutNanoseconds) {
  if (pid <= 0) return ok();
  platform::waitHandle handle;
  if (!platform::openProcessForWait(pid, handle)) return ok();
  // Whole milliseconds, truncated; kept below the value that would mean "forever".
  const std::int64_t requested = timeoutNanoseconds / 1000000;
  // 1,999,999 ns gives 1 ms; a negative timeout gives 0.
  const auto milliseconds =
      static_cast<std::uint32_t>(requested < 0 ? 0 : (requested > 0xFFFFFFFE ? 0xFFFFFFFE : requested));
  const platform::waitResult waited = platform::waitOnProcess(handle, milliseconds);
  // Closed before the outcome is looked at, so none of the returns below leaves the handle open.
  platform::closeWaitHandle(handle);
  if (waited.Outcome == platform::waitOutcome::ended) return ok();
  if (waited.Outcome == platform::waitOutcome::timedOut) {
    return fail(formatMessage("timeout waiting for PID %d", {decimal(pid)}));
  }
  return fail(formatMessage("wait failed for PID %d result=0x%x", {decimal(pid), lowerHex(waited.FailureCode)}));
}

}  // namespace updater
