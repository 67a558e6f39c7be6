#include "process/health.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace updater {

namespace {
constexpr std::int64_t kPollPause = 200'000'000;
}

std::string healthMarkerPath(const std::string& installDir, const std::string& token) {
  return platform::joinPath({installDir, "updates", "launcher_health", token + ".ok"});
}

bool waitHealth(const std::string& markerPath, std::int64_t timeoutNanoseconds) {
  const std::int64_t deadline = platform::steadyNowNanoseconds() + timeoutNanoseconds;
  for (;;) {
    if (platform::steadyNowNanoseconds() >= deadline) return false;
    auto content = platform::readWholeFile(markerPath);
    if (content && content.value.find("OK") != std::string::npos) return true;
    platform::sleepNanoseconds(kPollPause);
  }
}

}  // namespace updater
