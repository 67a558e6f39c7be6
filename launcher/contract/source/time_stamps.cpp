/*
 * Writes calendar times as text in three forms. No form converts between time zones: the log form
 * prints the offset it is given, while the other two end in "Z" whatever the offset, so their
 * callers must pass UTC fields.
 */
#include "launcher_contract/time_stamps.h"

#include <cstdio>
#include <cstdlib>

namespace updater {

std::string formatLogTimestamp(const platform::calendarTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = buffer;
  if (t.offsetMinutes == 0) return out + "Z";
  // The sign is printed separately, since quotient and remainder of a negative offset would each
  // carry one: -330 becomes 330 and prints "-05:30".
  const int magnitude = std::abs(t.offsetMinutes);
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out + buffer;
}

std::string formatRollbackStamp(const platform::calendarTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d.%09dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<int>(t.nanoseconds));
  return buffer;
}

std::string formatUpdatedAt(const platform::calendarTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = buffer;
  // 500000000 prints as ".500000000" and is trimmed to ".5"; a nonzero value guarantees that
  // trimming stops before the point.
  if (t.nanoseconds != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09d", static_cast<int>(t.nanoseconds));
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out + "Z";
}

}  // namespace updater
