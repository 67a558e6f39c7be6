// Patience with files that another process holds for a moment. Scanners, indexers and
// sync clients open a freshly written file briefly without sharing; creating, renaming,
// opening or deleting it then fails with an error marked `busy`. Such a step is tried
// again after growing pauses (50 ms, doubling, at most 1 s) for about 5 s in all; then
// its last error stands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "launcher_platform/error.h"

namespace updater {

struct retryPolicy {
  std::int64_t FirstPause = 50'000'000;  // nanoseconds
  std::int64_t LongestPause = 1'000'000'000;
  std::int64_t Budget = 5'000'000'000;  // per operation
  std::function<void()> BeforePause;    // tests: called each time a busy step waits
};

// The policy in force for the whole process; tests shorten it.
void setRetryPolicy(const retryPolicy& policy);
retryPolicy currentRetryPolicy();

// Told once for each operation that needed retries, with the path it concerned and how
// many times it was tried again (whether it succeeded in the end or not).
using busyObserver = std::function<void(const std::string& path, int retries)>;
void setBusyObserver(busyObserver observer);

namespace detail {
const error& errorOf(const error& e);
template <class T>
const error& errorOf(const result<T>& r) {
  return r.err;
}
// Sleeps before the next try and counts it; false when the budget is spent.
struct retryClock {
  std::int64_t start;
  std::int64_t pause;
  int retries = 0;
  retryClock();
  bool waitForNextTry();
  void report(const std::string& path) const;
};
}  // namespace detail

// Runs `attempt` (returning an `error` or a `result<T>`) until it succeeds, fails for a
// reason other than busy, or the budget is spent; returns its last outcome.
template <class Attempt>
auto retryWhileBusy(const std::string& path, Attempt attempt) -> std::invoke_result_t<Attempt> {
  detail::retryClock clock;
  for (;;) {
    auto outcome = attempt();
    const error& e = detail::errorOf(outcome);
    if (!e || !e.busy || !clock.waitForNextTry()) {
      clock.report(path);
      return outcome;
    }
  }
}

}  // namespace updater
