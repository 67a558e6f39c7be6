/*
 * Polls a marker file until its content confirms, the time is up or the caller's callback ends the
 * wait.
 */
#include "process/health.h"

#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"

namespace updater {

namespace {
constexpr std::int64_t kPollPause = 200'000'000;

// A failed read counts as no confirmation, so polling goes on. "OK" may stand anywhere in the
// content.
bool confirms(const std::string& markerPath) {
  auto content = platform::readWholeFile(markerPath);
  return content && content.value.find("OK") != std::string::npos;
}
}  // namespace

bool waitHealth(const std::string& markerPath, std::int64_t timeoutNanoseconds, const std::function<bool()>& giveUp) {
  const std::int64_t deadline = platform::steadyNowNanoseconds() + timeoutNanoseconds;
  for (;;) {
    if (platform::steadyNowNanoseconds() >= deadline) return false;
    if (confirms(markerPath)) return true;
    if (giveUp && giveUp()) return confirms(markerPath);
    platform::sleepNanoseconds(kPollPause);
  }
}

}  // namespace updater
