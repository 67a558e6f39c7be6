// Time stamps written by the updater.
#pragma once

#include <string>

#include "launcher_platform/clock.h"

namespace updater {

// Local time of a log line: 2024-05-01T13:45:10+02:00, or ...Z at offset zero.
std::string formatLogTimestamp(const platform::calendarTime& local);

// Name of a rollback directory: 20240501T134510.123456789Z (UTC, always 26 characters).
std::string formatRollbackStamp(const platform::calendarTime& utc);

// RFC 3339 in UTC with the nanoseconds, trailing zeros dropped: 2024-05-01T13:45:10.1234567Z.
std::string formatUpdatedAt(const platform::calendarTime& utc);

}  // namespace updater
