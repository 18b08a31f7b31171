// The clocks and the time zone on Windows: the system's own calls. Only the
// zone's description is reshaped, to the layer's UTF-8 names and this year's
// change-over dates.
#include <cstddef>
#include <cstring>

#include "platform/system/Errors.h"
#include "platform/system/Time.h"

namespace qorv::platform {
namespace {
constexpr DWORD kLayerZoneIds[] = {TIME_ZONE_ID_UNKNOWN, TIME_ZONE_ID_STANDARD, TIME_ZONE_ID_DAYLIGHT,
                                   TIME_ZONE_ID_INVALID};
}  // namespace
}  // namespace qorv::platform

#include "platform/system/win32/WinApi.h"

namespace qorv::platform {
namespace {

static_assert(kLayerZoneIds[0] == TIME_ZONE_ID_UNKNOWN && kLayerZoneIds[1] == TIME_ZONE_ID_STANDARD &&
              kLayerZoneIds[2] == TIME_ZONE_ID_DAYLIGHT && kLayerZoneIds[3] == TIME_ZONE_ID_INVALID);
static_assert(sizeof(SYSTEMTIME) == sizeof(::SYSTEMTIME) &&
              offsetof(SYSTEMTIME, wMilliseconds) == offsetof(::SYSTEMTIME, wMilliseconds));
static_assert(sizeof(FILETIME) == sizeof(::FILETIME));

::SYSTEMTIME* systemTime(SYSTEMTIME* time) { return reinterpret_cast<::SYSTEMTIME*>(time); }
const ::FILETIME* systemTime(const FILETIME* time) { return reinterpret_cast<const ::FILETIME*>(time); }
::FILETIME* systemTime(FILETIME* time) { return reinterpret_cast<::FILETIME*>(time); }

void copyName(char (&target)[32], const WCHAR* name) {
  std::memset(target, 0, sizeof target);
  // Cut to what fits; a cut inside a character leaves no partial bytes, as
  // the call fails then and the shorter tries succeed.
  for (int room = static_cast<int>(sizeof target) - 1; room > 0; --room) {
    if (::WideCharToMultiByte(CP_UTF8, 0, name, -1, target, room + 1, nullptr, nullptr) > 0) return;
    std::memset(target, 0, sizeof target);
  }
}

// The system states most change-overs as a rule ("the last Sunday of
// October, 03:00": wYear 0, wDay the week 1..5, 5 the last); the layer gives
// the date of that rule in Year.
SYSTEMTIME absoluteDate(const ::SYSTEMTIME& rule, WORD year) {
  SYSTEMTIME out{};
  std::memcpy(&out, &rule, sizeof out);
  if (rule.wMonth == 0 || rule.wYear != 0) return out;
  out.wYear = year;
  out.wDay = 1;
  FILETIME first{};
  SYSTEMTIME firstDay = out;
  firstDay.wHour = firstDay.wMinute = firstDay.wSecond = firstDay.wMilliseconds = 0;
  if (!SystemTimeToFileTime(&firstDay, &first) || !FileTimeToSystemTime(&first, &firstDay)) return out;
  unsigned day = 1 + (rule.wDayOfWeek + 7U - firstDay.wDayOfWeek) % 7U + 7U * (rule.wDay - 1U);
  // "The fifth" means the last, which may be the fourth.
  SYSTEMTIME probe = firstDay;
  FILETIME unused{};
  for (;;) {
    probe.wDay = static_cast<WORD>(day);
    if (day <= 31 && SystemTimeToFileTime(&probe, &unused)) break;
    day -= 7;
  }
  out.wDay = static_cast<WORD>(day);
  out.wDayOfWeek = rule.wDayOfWeek;
  return out;
}

}  // namespace

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime) {
  return ::LocalFileTimeToFileTime(systemTime(localTime), systemTime(utcTime));
}

BOOL FileTimeToLocalFileTime(const FILETIME* utcTime, FILETIME* localTime) {
  return ::FileTimeToLocalFileTime(systemTime(utcTime), systemTime(localTime));
}

void GetSystemTime(SYSTEMTIME* time) { ::GetSystemTime(systemTime(time)); }
void GetLocalTime(SYSTEMTIME* time) { ::GetLocalTime(systemTime(time)); }
void GetSystemTimeAsFileTime(FILETIME* fileTime) { ::GetSystemTimeAsFileTime(systemTime(fileTime)); }

DWORD GetTickCount() { return static_cast<DWORD>(::GetTickCount()); }
std::uint64_t GetTickCount64() { return ::GetTickCount64(); }

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  ::TIME_ZONE_INFORMATION zone{};
  const ::DWORD id = ::GetTimeZoneInformation(&zone);
  if (id == TIME_ZONE_ID_INVALID) return TIME_ZONE_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  info->Bias = static_cast<LONG>(zone.Bias);
  info->StandardBias = static_cast<LONG>(zone.StandardBias);
  info->DaylightBias = static_cast<LONG>(zone.DaylightBias);
  copyName(info->StandardName, zone.StandardName);
  copyName(info->DaylightName, zone.DaylightName);
  if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0) {
    // No daylight saving: both dates stay empty, as on Linux.
    info->DaylightBias = 0;
    return TIME_ZONE_ID_UNKNOWN;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  info->StandardDate = absoluteDate(zone.StandardDate, now.wYear);
  info->DaylightDate = absoluteDate(zone.DaylightDate, now.wYear);
  return static_cast<DWORD>(id);
}

}  // namespace qorv::platform
