#include "launcher_contract/busy_retry.h"

#include <utility>

#include "launcher_platform/clock.h"

namespace updater {
namespace {

retryPolicy& policy() {
  static retryPolicy current;
  return current;
}

busyObserver& observer() {
  static busyObserver current;
  return current;
}

}  // namespace

void setRetryPolicy(const retryPolicy& value) { policy() = value; }
retryPolicy currentRetryPolicy() { return policy(); }
void setBusyObserver(busyObserver value) { observer() = std::move(value); }

namespace detail {

const error& errorOf(const error& e) { return e; }

retryClock::retryClock() : start(platform::steadyNowNanoseconds()), pause(policy().FirstPause) {}

bool retryClock::waitForNextTry() {
  const std::int64_t spent = platform::steadyNowNanoseconds() - start;
  if (spent >= policy().Budget) return false;
  const std::int64_t left = policy().Budget - spent;
  if (policy().BeforePause) policy().BeforePause();
  platform::sleepNanoseconds(pause < left ? pause : left);
  pause = pause * 2 < policy().LongestPause ? pause * 2 : policy().LongestPause;
  ++retries;
  return true;
}

void retryClock::report(const std::string& path) const {
  if (retries > 0 && observer()) observer()(path, retries);
}

}  // namespace detail
}  // namespace updater
