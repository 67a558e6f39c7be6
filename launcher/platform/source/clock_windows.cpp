// The clocks on Windows. FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
#include <windows.h>

#include <cstdint>
#include <limits>

#include "launcher_platform/clock.h"

namespace updater::platform {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kNanosecondsPerTick = 100;
// Ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

std::int64_t ticksOf(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks & 0x7FFF'FFFF'FFFF'FFFFull);
}

FILETIME fileTimeOf(std::int64_t ticks) {
  const auto bits = static_cast<std::uint64_t>(ticks);
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(bits & 0xFFFF'FFFFull);
  time.dwHighDateTime = static_cast<DWORD>(bits >> 32);
  return time;
}

// GetProcAddress gives a generic pointer; the detour through void(*)() keeps the cast to
// the real signature free of function-type warnings.
template <class Function>
Function lookUp(const wchar_t* module, const char* name) {
  const HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

// The moment normalized so that 0 <= nanoseconds < 1e9.
wallTime normalized(wallTime moment) {
  constexpr std::int32_t kBillion = 1'000'000'000;
  moment.unixSeconds += moment.nanoseconds / kBillion;
  moment.nanoseconds %= kBillion;
  if (moment.nanoseconds < 0) {
    moment.nanoseconds += kBillion;
    moment.unixSeconds -= 1;
  }
  return moment;
}

}  // namespace

wallTime wallClockNow() {
  // The precise variant exists from Windows 8 on; Windows 7 has only the coarse one.
  using preciseTime = VOID(WINAPI*)(LPFILETIME);
  static const preciseTime precise = lookUp<preciseTime>(L"kernel32.dll", "GetSystemTimePreciseAsFileTime");
  FILETIME now{};
  if (precise != nullptr) {
    precise(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  const std::int64_t sinceEpoch = ticksOf(now) - kUnixEpochTicks;
  // Floor division keeps the nanoseconds non-negative should the clock read before 1970.
  std::int64_t seconds = sinceEpoch / kTicksPerSecond;
  std::int64_t remainder = sinceEpoch % kTicksPerSecond;
  if (remainder < 0) {
    remainder += kTicksPerSecond;
    seconds -= 1;
  }
  return wallTime{seconds, static_cast<std::int32_t>(remainder * kNanosecondsPerTick)};
}

calendarTime toLocal(wallTime moment) {
  moment = normalized(moment);
  // FILETIME covers 1601 to year 30827; outside that the zone cannot be asked.
  constexpr std::int64_t kLowest = -kUnixEpochTicks / kTicksPerSecond;
  constexpr std::int64_t kHighest = (std::numeric_limits<std::int64_t>::max() - kUnixEpochTicks) / kTicksPerSecond - 1;
  if (moment.unixSeconds < kLowest || moment.unixSeconds > kHighest) return toUtc(moment);

  const std::int64_t ticks =
      moment.unixSeconds * kTicksPerSecond + kUnixEpochTicks + moment.nanoseconds / kNanosecondsPerTick;
  const FILETIME utcFileTime = fileTimeOf(ticks);
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utcFileTime, &utc)) return toUtc(moment);

  // The zone's rules for the moment's own year, not today's offset (which is all that
  // FileTimeToLocalFileTime applies): the dynamic zone data also knows years whose
  // daylight saving rules differed. When the user switched off daylight saving
  // adjustment, the active zone (which then has none) is the right one.
  SYSTEMTIME local{};
  bool converted = false;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && !zone.DynamicDaylightTimeDisabled) {
    TIME_ZONE_INFORMATION rulesOfYear{};
    if (GetTimeZoneInformationForYear(utc.wYear, &zone, &rulesOfYear)) {
      converted = SystemTimeToTzSpecificLocalTime(&rulesOfYear, &utc, &local) != FALSE;
    }
  }
  if (!converted) converted = SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != FALSE;
  if (!converted) return toUtc(moment);

  // The offset is the difference of the two readings; both carry the same milliseconds.
  FILETIME utcBack{};
  FILETIME localBack{};
  if (!SystemTimeToFileTime(&utc, &utcBack) || !SystemTimeToFileTime(&local, &localBack)) return toUtc(moment);
  const std::int64_t offsetTicks = ticksOf(localBack) - ticksOf(utcBack);
  constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
  const std::int64_t offsetMinutes =
      (offsetTicks >= 0 ? offsetTicks + kTicksPerMinute / 2 : offsetTicks - kTicksPerMinute / 2) / kTicksPerMinute;

  calendarTime fields;
  fields.year = local.wYear;
  fields.month = local.wMonth;
  fields.day = local.wDay;
  fields.hour = local.wHour;
  fields.minute = local.wMinute;
  fields.second = local.wSecond;
  fields.nanoseconds = moment.nanoseconds;  // SYSTEMTIME stops at milliseconds; the offset is whole minutes
  fields.offsetMinutes = static_cast<int>(offsetMinutes);
  return fields;
}

std::int64_t steadyNowNanoseconds() {
  // The frequency is fixed at boot, so it is read once.
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);  // never fails from Windows XP on
    return value.QuadPart > 0 ? static_cast<std::int64_t>(value.QuadPart) : std::int64_t{1};
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const std::int64_t ticks = counter.QuadPart;
  constexpr std::int64_t kBillion = 1'000'000'000;
  // counter * 1e9 would overflow after a few days of uptime: whole seconds and the rest
  // are scaled apart. The rest is below `frequency`, so rest * 1e9 fits for any
  // frequency up to 9.2 GHz; a faster counter takes the floating-point way.
  const std::int64_t seconds = ticks / frequency;
  const std::int64_t rest = ticks % frequency;
  std::int64_t fraction = 0;
  if (frequency <= std::numeric_limits<std::int64_t>::max() / kBillion) {
    fraction = rest * kBillion / frequency;
  } else {
    fraction =
        static_cast<std::int64_t>(static_cast<long double>(rest) * kBillion / static_cast<long double>(frequency));
  }
  return seconds * kBillion + fraction;
}

void sleepNanoseconds(std::int64_t duration) {
  if (duration <= 0) return;
  constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
  // Rounded up: a sleep must never end early.
  std::int64_t milliseconds =
      duration / kNanosecondsPerMillisecond + (duration % kNanosecondsPerMillisecond != 0 ? 1 : 0);
  // Sleep takes a DWORD, and 0xFFFFFFFF means forever: long sleeps go in pieces.
  constexpr std::int64_t kLongestPiece = 0x7FFF'FFFF;
  while (milliseconds > 0) {
    const std::int64_t piece = milliseconds < kLongestPiece ? milliseconds : kLongestPiece;
    Sleep(static_cast<DWORD>(piece));
    milliseconds -= piece;
  }
}

}  // namespace updater::platform
