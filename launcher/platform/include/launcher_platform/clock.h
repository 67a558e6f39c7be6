// Wall clock, local time zone and a steady clock.
#pragma once

#include <compare>
#include <cstdint>

namespace updater::platform {

// Moments compare by their seconds, then by the nanoseconds within that second (kept in
// 0 to 999999999), so the members stay in this order.
struct wallTime {
  std::int64_t unixSeconds = 0;
  std::int32_t nanoseconds = 0;

  friend auto operator<=>(const wallTime&, const wallTime&) = default;
};

// A moment broken down into calendar fields in some zone; `offsetMinutes` is that
// zone's offset from UTC (0 for UTC).
struct calendarTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanoseconds = 0;
  int offsetMinutes = 0;
};

wallTime wallClockNow();
calendarTime toUtc(wallTime moment);
calendarTime toLocal(wallTime moment);

// Nanoseconds on a clock that changes of the wall clock do not move.
std::int64_t steadyNowNanoseconds();
void sleepNanoseconds(std::int64_t duration);

}  // namespace updater::platform
