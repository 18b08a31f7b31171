// Time values that are pure arithmetic, shared by both platforms: FILETIME
// counts, calendar fields and DOS dates. The clocks and the zone belong to
// each platform's backend.
#include "platform/system/Time.h"

#include "platform/system/Errors.h"

namespace qorv::platform {

namespace {

// FILETIME ticks are 100 ns, so a second has 10^7 of them.
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting the year from March puts the leap day at the year's end. For 1970-01-01, y becomes
  // 1969, era 4, yoe 369 and doy 306, so doe is 135080, and 4*146097 + 135080 - 719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years, so era is always the
  // 400-year cycle that holds y.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: adding 719468 counts days from 0000-03-01, and era is floored the
// same way.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The three subtractions take out the leap days within the cycle, so yoe stays in 0..399,
  // including the cycle's last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// Only reached with a month in 1..12, because the range test in SystemTimeToFileTime checks the
// month before the day.
bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::uint64_t FileTimeToUInt64(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME UInt64ToFileTime(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFU), static_cast<DWORD>(value >> 32)};
}

FILETIME UnixTimeToFileTime(std::int64_t seconds, long nanoseconds) {
  const std::int64_t since1601 = seconds + kEpochDifference;
  // Times before 1601 clamp to 0. The nanoseconds are truncated to whole 100-ns ticks.
  if (since1601 < 0) return FILETIME{0, 0};
  return UInt64ToFileTime(static_cast<std::uint64_t>(since1601) * kTicksPerSecond +
                          static_cast<std::uint64_t>(nanoseconds / 100));
}

void FileTimeToUnixTime(const FILETIME& time, std::int64_t& seconds, long& nanoseconds) {
  const std::uint64_t ticks = FileTimeToUInt64(time);
  // Counts below the 1970 offset give negative seconds.
  seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
  nanoseconds = static_cast<long>(ticks % kTicksPerSecond) * 100;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (st == nullptr || ft == nullptr || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
      st->wMonth > 12 || st->wDay < 1 || st->wDay > daysInMonth(st->wYear, st->wMonth) ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay);
  const std::int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  *ft = UnixTimeToFileTime(seconds, static_cast<long>(st->wMilliseconds) * 1000000L);
  return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  // A count with the top bit set would exceed the signed 64-bit range, so it is refused.
  if (ft == nullptr || st == nullptr || (ft->dwHighDateTime & 0x80000000U) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::uint64_t ticks = FileTimeToUInt64(*ft);
  const std::uint64_t totalSeconds = ticks / kTicksPerSecond;
  // 11644473600 is exactly 134774 days, so the epoch can be subtracted in whole days.
  const auto days = static_cast<std::int64_t>(totalSeconds / 86400) - kEpochDifference / 86400;
  const auto secondOfDay = static_cast<unsigned>(totalSeconds % 86400);
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civilFromDays(days, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 1970-01-01 was a Thursday.
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);
  st->wHour = static_cast<WORD>(secondOfDay / 3600);
  st->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
  st->wSecond = static_cast<WORD>(secondOfDay % 60);
  // A millisecond is 10000 ticks; the ticks below one millisecond are dropped.
  st->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return 1;
}

BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, FILETIME* ft) {
  SYSTEMTIME st{};
  // The date word holds the year offset in bits 15..9, the month in 8..5 and the day in 4..0, so
  // 2020-01-01 is (40<<9)|(1<<5)|1 = 20513. A month or day of 0, or a stored second of 30 (60
  // seconds), is refused by SystemTimeToFileTime.
  st.wYear = static_cast<WORD>(1980 + (fatDate >> 9));
  st.wMonth = static_cast<WORD>((fatDate >> 5) & 0x0F);
  st.wDay = static_cast<WORD>(fatDate & 0x1F);
  st.wHour = static_cast<WORD>(fatTime >> 11);
  st.wMinute = static_cast<WORD>((fatTime >> 5) & 0x3F);
  st.wSecond = static_cast<WORD>((fatTime & 0x1F) * 2);
  return SystemTimeToFileTime(&st, ft);
}

BOOL FileTimeToDosDateTime(const FILETIME* ft, WORD* fatDate, WORD* fatTime) {
  SYSTEMTIME st{};
  // 2107 is 1980 plus 127, the largest value the 7-bit year field holds.
  if (fatDate == nullptr || fatTime == nullptr || !FileTimeToSystemTime(ft, &st) || st.wYear < 1980 ||
      st.wYear > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *fatDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
  *fatTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
  return 1;
}

}  // namespace qorv::platform
