// The clocks and the time zone on Linux, through the C library.
#include "platform/system/Time.h"

#include <time.h>

#include <cstring>

#include "platform/system/Errors.h"

namespace qorv::platform {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// Minutes by which UTC is ahead of local time now (UTC = local + bias).
LONG currentBias() {
  tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<LONG>(-local.tm_gmtoff / 60);
}

void fillSystemTime(const struct tm& t, WORD ms, SYSTEMTIME& out) {
  out.wYear = static_cast<WORD>(t.tm_year + 1900);
  out.wMonth = static_cast<WORD>(t.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out.wDay = static_cast<WORD>(t.tm_mday);
  out.wHour = static_cast<WORD>(t.tm_hour);
  out.wMinute = static_cast<WORD>(t.tm_min);
  out.wSecond = static_cast<WORD>(t.tm_sec);
  out.wMilliseconds = ms;
}

}  // namespace

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime) {
  if (localTime == nullptr || utcTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto shift = static_cast<std::int64_t>(currentBias()) * 60 * static_cast<std::int64_t>(kTicksPerSecond);
  *utcTime = UInt64ToFileTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(FileTimeToUInt64(*localTime)) + shift));
  return 1;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utcTime, FILETIME* localTime) {
  if (localTime == nullptr || utcTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto shift = static_cast<std::int64_t>(currentBias()) * 60 * static_cast<std::int64_t>(kTicksPerSecond);
  *localTime = UInt64ToFileTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(FileTimeToUInt64(*utcTime)) - shift));
  return 1;
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  *fileTime = UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
}

void GetSystemTime(SYSTEMTIME* systemTime) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, systemTime);
}

void GetLocalTime(SYSTEMTIME* systemTime) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  tzset();
  struct tm local {};
  localtime_r(&ts.tv_sec, &local);
  fillSystemTime(local, static_cast<WORD>(ts.tv_nsec / 1000000), *systemTime);
}

std::uint64_t GetTickCount64() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64() & 0xFFFFFFFFU); }

namespace {

struct ZoneState {
  long offset;  // seconds east of UTC
  bool dst;
};

ZoneState zoneAt(time_t when) {
  struct tm t {};
  localtime_r(&when, &t);
  return ZoneState{t.tm_gmtoff, t.tm_isdst > 0};
}

// Finds the moment in (from, to] at which the zone leaves the state it has
// at From, to the second, and gives the local calendar fields just after it.
bool findChange(time_t from, time_t to, SYSTEMTIME& out) {
  const ZoneState start = zoneAt(from);
  const ZoneState end = zoneAt(to);
  if (start.offset == end.offset && start.dst == end.dst) return false;
  while (to - from > 1) {
    const time_t mid = from + (to - from) / 2;
    const ZoneState s = zoneAt(mid);
    if (s.offset == start.offset && s.dst == start.dst) from = mid;
    else to = mid;
  }
  // The local wall-clock time just before the change, as the original
  // system states change-over moments.
  const time_t before = to - 1;
  struct tm t {};
  localtime_r(&before, &t);
  fillSystemTime(t, 0, out);
  return true;
}

void copyName(char (&target)[32], const char* name) {
  std::memset(target, 0, sizeof target);
  if (name != nullptr) std::strncpy(target, name, sizeof target - 1);
}

}  // namespace

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  std::memset(info, 0, sizeof *info);
  tzset();
  const time_t now = time(nullptr);
  struct tm nowLocal {};
  localtime_r(&now, &nowLocal);

  // Compare mid-January with mid-July of this year: one of them is in
  // standard time in either hemisphere when the zone has daylight saving.
  struct tm probe {};
  probe.tm_year = nowLocal.tm_year;
  probe.tm_mday = 15;
  probe.tm_hour = 12;
  probe.tm_isdst = -1;
  probe.tm_mon = 0;
  struct tm january = probe;
  const time_t janTime = mktime(&january);
  probe.tm_mon = 6;
  struct tm july = probe;
  const time_t julTime = mktime(&july);

  const bool hasDst = january.tm_isdst != july.tm_isdst || january.tm_gmtoff != july.tm_gmtoff;
  const struct tm* standard = &january;
  const struct tm* daylight = &july;
  if (hasDst) {
    if (january.tm_isdst > 0 && july.tm_isdst <= 0) {
      standard = &july;
      daylight = &january;
    } else if (january.tm_isdst == july.tm_isdst && july.tm_gmtoff < january.tm_gmtoff) {
      standard = &july;
      daylight = &january;
    }
  }

  info->Bias = static_cast<LONG>(-standard->tm_gmtoff / 60);
  info->StandardBias = 0;
  copyName(info->StandardName, standard->tm_zone);
  if (!hasDst) {
    copyName(info->DaylightName, standard->tm_zone);
    info->DaylightBias = 0;
    return TIME_ZONE_ID_UNKNOWN;
  }
  copyName(info->DaylightName, daylight->tm_zone);
  info->DaylightBias = static_cast<LONG>(-(daylight->tm_gmtoff - standard->tm_gmtoff) / 60);

  // This year's change-overs: one between January and July, one after July
  // (or before January, for zones whose daylight time spans the new year).
  struct tm yearStart = probe;
  yearStart.tm_mon = 0;
  yearStart.tm_mday = 1;
  yearStart.tm_hour = 0;
  const time_t startTime = mktime(&yearStart);
  struct tm yearEnd = probe;
  yearEnd.tm_mon = 11;
  yearEnd.tm_mday = 31;
  yearEnd.tm_hour = 23;
  yearEnd.tm_min = 59;
  const time_t endTime = mktime(&yearEnd);
  SYSTEMTIME first{};
  SYSTEMTIME second{};
  const bool haveFirst = findChange(janTime, julTime, first);
  const bool haveSecond = findChange(julTime, endTime, second) || findChange(startTime, janTime, second);
  const bool januaryIsStandard = standard == &january;
  if (haveFirst) (januaryIsStandard ? info->DaylightDate : info->StandardDate) = first;
  if (haveSecond) (januaryIsStandard ? info->StandardDate : info->DaylightDate) = second;

  return nowLocal.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace qorv::platform
