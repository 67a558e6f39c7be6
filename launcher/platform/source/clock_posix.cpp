#include <time.h>

#include <cerrno>

#include "launcher_platform/clock.h"

namespace updater::platform {

wallTime wallClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec)};
}

calendarTime toLocal(wallTime moment) {
  const time_t seconds = static_cast<time_t>(moment.unixSeconds);
  tm local{};
  ::tzset();
  ::localtime_r(&seconds, &local);
  calendarTime out;
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.nanoseconds = moment.nanoseconds;
  out.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return out;
}

std::int64_t steadyNowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepNanoseconds(std::int64_t duration) {
  if (duration <= 0) return;
  timespec request{static_cast<time_t>(duration / 1000000000), static_cast<long>(duration % 1000000000)};
  while (::nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

}  // namespace updater::platform
