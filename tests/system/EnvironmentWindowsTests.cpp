// The session's calls on Windows: the system's folders, language and zone,
// as the layer passes them on.
#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "platform/system/Environment.h"
#include "platform/system/Files.h"
#include "platform/system/Time.h"

#include <shlobj.h>

#include "WindowsTesting.h"

namespace qorv::platform {
namespace {

// The layer's string must equal the system's own temporary path, end in a backslash and name an
// existing folder. The buffer form follows the same length rules as on Linux: the length when the
// path fits, and length plus one when it does not.
TEST(WindowsEnvironment, TempPathIsTheSystemsPerUserFolder) {
  char system[MAX_PATH + 1] = {};
  // MAX_PATH + 1 leaves room for the terminator after a path of full length.
  ASSERT_GT(::GetTempPathA(sizeof system, system), 0U);
  const std::string path = GetTempPath();
  EXPECT_EQ(path, system);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), '\\');
  EXPECT_TRUE(DirectoryExists(path));
  char buffer[MAX_PATH + 1] = {};
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), path.size());
  EXPECT_EQ(std::string(buffer), path);
  char small[4] = {};
  EXPECT_EQ(GetTempPath(sizeof small, small), path.size() + 1);
}

// The state folder is a "qorv" subfolder of the user's local application data, given with a
// trailing backslash, and it must exist once the call has returned.
TEST(WindowsEnvironment, StateFolderIsUnderLocalApplicationData) {
  char base[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)));
  const std::string folder = GetStateFolder();
  EXPECT_EQ(folder, std::string(base) + "\\qorv\\");
  EXPECT_TRUE(DirectoryExists(folder));
}

TEST(WindowsEnvironment, LanguageIsTheSystemsDefault) {
  // The system's language id is passed on unchanged, and it must not be 0.
  EXPECT_EQ(GetSystemDefaultLangID(), ::GetSystemDefaultLangID());
  EXPECT_NE(GetSystemDefaultLangID(), 0);
}

// Zones without daylight saving must report TIME_ZONE_ID_UNKNOWN and no change months. For other
// zones, the layer gives concrete dates in the current year in place of the system's rules.
TEST(WindowsEnvironment, TimeZoneGivesThisYearsChangeOvers) {
  ::TIME_ZONE_INFORMATION system{};
  const ::DWORD systemId = ::GetTimeZoneInformation(&system);
  TIME_ZONE_INFORMATION info{};
  const DWORD id = GetTimeZoneInformation(&info);
  EXPECT_EQ(info.Bias, system.Bias);
  EXPECT_NE(info.StandardName[0], '\0');
  // A DaylightDate month of 0 is how the system marks a zone without daylight saving.
  if (system.DaylightDate.wMonth == 0) {
    EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(info.DaylightDate.wMonth, 0);
    EXPECT_EQ(info.StandardDate.wMonth, 0);
    return;
  }
  EXPECT_EQ(id, systemId);
  EXPECT_EQ(info.DaylightBias, system.DaylightBias);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  for (const auto& [mine, rule] : {std::pair{info.DaylightDate, system.DaylightDate},
                                   std::pair{info.StandardDate, system.StandardDate}}) {
    // A system rule with wYear 0 recurs every year, with wDay as the week of the month; the
    // layer's date must carry this year instead. A rule with a year is a fixed date and keeps its
    // year.
    EXPECT_EQ(mine.wYear, rule.wYear == 0 ? now.wYear : rule.wYear);
    EXPECT_EQ(mine.wMonth, rule.wMonth);
    EXPECT_EQ(mine.wHour, rule.wHour);
    // The date falls on the rule's weekday, in the rule's week.
    FILETIME ft{};
    SYSTEMTIME check = mine;
    // The round trip through FILETIME computes wDayOfWeek from the actual date, so the weekday is
    // checked against the rule rather than taken from the layer's own field.
    ASSERT_TRUE(SystemTimeToFileTime(&check, &ft));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &check));
    if (rule.wYear == 0) {
      EXPECT_EQ(check.wDayOfWeek, rule.wDayOfWeek);
      // wDay 5 means the last such weekday, which can fall in the fourth or fifth week, so only
      // weeks 1 to 4 are checked exactly. For example, a second Sunday on day 8 gives (8-1)/7+1 =
      // 2.
      if (rule.wDay < 5) {
        EXPECT_EQ((mine.wDay - 1) / 7 + 1, rule.wDay);
      }
    }
  }
}

// For a fixed instant, the layer's UTC-to-local conversion must equal the system's, and converting
// back must restore the exact value.
TEST(WindowsEnvironment, LocalFileTimesFollowTheSystem) {
  const FILETIME utc = test::fileTimeOf(2020, 6, 1, 12);
  FILETIME mine{};
  ::FILETIME system{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &mine));
  // The cast hands the layer's FILETIME to the system call, so this line relies on the two types
  // having the same layout.
  ASSERT_TRUE(::FileTimeToLocalFileTime(reinterpret_cast<const ::FILETIME*>(&utc), &system));
  EXPECT_EQ(mine.dwLowDateTime, system.dwLowDateTime);
  EXPECT_EQ(mine.dwHighDateTime, system.dwHighDateTime);
  FILETIME back{};
  ASSERT_TRUE(LocalFileTimeToFileTime(&mine, &back));
  EXPECT_EQ(FileTimeToUInt64(back), FileTimeToUInt64(utc));
}

}  // namespace
}  // namespace qorv::platform
