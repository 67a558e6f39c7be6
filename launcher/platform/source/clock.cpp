#include "launcher_platform/clock.h"

namespace updater::platform {

calendarTime toUtc(wallTime moment) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  std::int64_t days = moment.unixSeconds / 86400;
  std::int64_t secondsOfDay = moment.unixSeconds % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  calendarTime out;
  out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  out.year = static_cast<int>(yearOfEra + era * 400 + (out.month <= 2 ? 1 : 0));
  out.hour = static_cast<int>(secondsOfDay / 3600);
  out.minute = static_cast<int>(secondsOfDay / 60 % 60);
  out.second = static_cast<int>(secondsOfDay % 60);
  out.nanoseconds = moment.nanoseconds;
  out.offsetMinutes = 0;
  return out;
}

}  // namespace updater::platform
