// The session's calls where Linux answers them itself: the private
// temporary folder and its checks, the zone from TZ, the language from the
// locale variables, the interfaces as `ip` lists them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/system/Environment.h"
#include "platform/system/Time.h"

namespace qorv::platform {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// Builds the folder name GetTempPath is expected to choose under a base. For example, base
// "/tmp/x" with effective uid 1000 gives "/tmp/x/qorv-1000", with no trailing slash, so lstat,
// mkdir and chown can take it as it is.
std::string ownFolderUnder(const std::string& base) { return base + "/qorv-" + std::to_string(::geteuid()); }

// With XDG_RUNTIME_DIR unset, GetTempPath must fall back to TMPDIR, create its own subfolder
// there, and return that subfolder with a trailing slash.
TEST(TempPath, MakesAPrivateFolderUnderTmpdir) {
  TempFolder dir;
  // Unsetting the runtime folder matters here, because UsesTheRuntimeFolderOnlyWhenPrivate shows
  // that a private XDG_RUNTIME_DIR wins over TMPDIR.
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  const std::string expected = ownFolderUnder(dir.path()) + "/";
  EXPECT_EQ(GetTempPath(), expected);
  struct stat st {};
  // lstat rather than stat, so a symbolic link at that name is seen as a link and fails S_ISDIR
  // instead of being followed.
  ASSERT_EQ(::lstat(ownFolderUnder(dir.path()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the permission bits along with setuid, setgid and sticky, and the result must
  // be exactly owner-only.
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  // Again, with the folder there; and the buffer form.
  char buffer[512];
  // The second call finds the folder already made. When the buffer is big enough, the buffer form
  // returns the length without the terminator, e.g. 17 for "/tmp/x/qorv-1000/".
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  char small[4];
  // A buffer that is too small gets back the size needed including the terminator, one more than
  // the length: for a 17-character path the 4-byte buffer gets 18.
  EXPECT_EQ(GetTempPath(sizeof small, small), expected.size() + 1);
}


// Each row puts something at the expected folder's name before the call. Every case must make both
// forms of GetTempPath fail, rather than reuse or replace what is there.
TEST(TempPath, RefusesFoldersThatAreNotPrivate) {
  struct Row {
    const char* what;
    // plant receives the expected folder's path and a second folder that a symbolic link can point
    // to.
    void (*plant)(const std::string& folder, const std::string& elsewhere);
  };
  const Row rows[] = {
      {"symbolic link", [](const std::string& f, const std::string& e) { ASSERT_EQ(::symlink(e.c_str(), f.c_str()), 0); }},
      {"mode 0755", [](const std::string& f, const std::string&) {
         // Created as 0700 and then widened with chmod, because mkdir's mode is reduced by the
         // umask and would not reliably give 0755.
         ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
       }},
      {"plain file", [](const std::string& f, const std::string&) { test::writeText(f, "x"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder dir;
    TempFolder elsewhere;
    // The link target is made owner-only, so the symbolic-link row fails only because the folder
    // is a link, not because its target is open to others.
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0700), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    // plant runs after TMPDIR is set and before GetTempPath, so the wrong kind of entry already
    // exists when the call looks.
    row.plant(ownFolderUnder(dir.path()), elsewhere.path());
    // The string form reports failure with an empty string; the buffer form reports it with 0.
    EXPECT_EQ(GetTempPath(), "");
    char buffer[256];
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0U);
  }
}


// Giving a folder to another user with chown needs root, so the body runs only with effective uid
// 0.
TEST(TempPath, RefusesAFolderOfAnotherOwner) {
  // Only root can give a folder away. The CI machine runs the suite as root,
  // so there a missing privilege is a failure, not a quietly smaller run.
  if (::geteuid() != 0) {
    // Any non-empty CI value other than "false" counts as running in CI.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0' && std::string(ci) != "false")
      FAIL() << "CI runs this test as root, to give a folder to another user";
    GTEST_SKIP() << "needs root to give a folder to another user";
  }
  TempFolder dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  const std::string folder = ownFolderUnder(dir.path());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // uid and gid 12345 differ from root's 0, so the folder is a real 0700 directory in every way
  // except its owner.
  ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
  EXPECT_EQ(GetTempPath(), "");
  // Unlike the rows above, this case also pins the error code the caller sees.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}


// With both variables set, the runtime folder is used as it is, without a qorv- subfolder, while
// its mode is 0700; once it is wider, the call falls back to the TMPDIR subfolder.
TEST(TempPath, UsesTheRuntimeFolderOnlyWhenPrivate) {
  TempFolder runtimeDir;
  TempFolder dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir.path().c_str());
  // The mode is set explicitly, so the result does not depend on the mode the folder was created
  // with.
  ASSERT_EQ(::chmod(runtimeDir.path().c_str(), 0700), 0);
  EXPECT_EQ(GetTempPath(), runtimeDir.path() + "/");
  ASSERT_EQ(::chmod(runtimeDir.path().c_str(), 0755), 0);
  // The same call now gives the TMPDIR subfolder, so privacy is checked on each call and not
  // remembered from the first.
  EXPECT_EQ(GetTempPath(), ownFolderUnder(dir.path()) + "/");
}


// Bias is the number of minutes added to local time to get UTC, so zones ahead of UTC are
// negative: "CST-8" is eight hours ahead and gives -480.
TEST(TimeZone, ReadsBiasAndDaylightSaving) {
  struct Row {
    const char* tz;
    const char* zoneFile;  // nullptr: a POSIX rule, needs no data
    LONG bias;
    bool hasDst;
    // DaylightBias is added on top of Bias during daylight time; it is -60 in every row that has a
    // change.
    LONG daylightBias;
    WORD daylightMonth;  // month of the change to daylight time, 0 without
    // Sydney's pair (10, 4) shows a zone that switches to daylight time in October and back in
    // April, so the daylight month can be later than the standard month.
    WORD standardMonth;
  };
  const Row rows[] = {
      {"UTC", nullptr, 0, false, 0, 0, 0},
      {"CST-8", nullptr, -480, false, 0, 0, 0},
      {"Asia/Shanghai", "Asia/Shanghai", -480, false, 0, 0, 0},
      {"Europe/Berlin", "Europe/Berlin", -60, true, -60, 3, 10},
      {"America/New_York", "America/New_York", 300, true, -60, 3, 11},
      {"Australia/Sydney", "Australia/Sydney", -600, true, -60, 10, 4},
      {"EST5EDT,M3.2.0,M11.1.0", nullptr, 300, true, -60, 3, 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz);
    // A named zone needs its zone file; a missing one is reported as a failure for that row only,
    // and the loop goes on with the remaining rows.
    if (row.zoneFile != nullptr && ::access((std::string("/usr/share/zoneinfo/") + row.zoneFile).c_str(), R_OK) != 0) {
      ADD_FAILURE() << "time-zone data missing for " << row.zoneFile << " (package tzdata)";
      continue;
    }
    ScopedEnv tz("TZ", row.tz);
    TIME_ZONE_INFORMATION info{};
    const DWORD id = GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, row.bias);
    // StandardBias is 0 in every row, so standard time is given by Bias alone.
    EXPECT_EQ(info.StandardBias, 0);
    EXPECT_EQ(info.DaylightBias, row.daylightBias);
    if (row.hasDst) {
      // For a zone with daylight saving, the id depends on today's date, so either value is
      // accepted.
      EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT) << id;
    } else {
      EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
    }
    // Only the months of the changes are compared, not the day, week or hour.
    EXPECT_EQ(info.DaylightDate.wMonth, row.daylightMonth);
    EXPECT_EQ(info.StandardDate.wMonth, row.standardMonth);
  }
}


// Under "CST-8", local 08:49 on 6 November 1994 is 00:49 UTC (8:49 plus -480 minutes), and
// converting back must give the same value.
TEST(TimeZone, LocalFileTimesShiftByTheBias) {
  ScopedEnv tz("TZ", "CST-8");
  // Fields in order are year, month, day of week, day, hour, minute, second and milliseconds.
  SYSTEMTIME st{1994, 11, 0, 6, 8, 49, 37, 0};
  FILETIME local{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &local));
  FILETIME utc{};
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&utc, &back));
  EXPECT_EQ(back.wHour, 0);
  EXPECT_EQ(back.wMinute, 49);
  FILETIME again{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &again));
  // Comparing the full 64-bit values checks the round trip to the tick, not only the hour and
  // minute.
  EXPECT_EQ(FileTimeToUInt64(again), FileTimeToUInt64(local));
}


// LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty LC_MESSAGES is treated as unset, so
// LANG decides at the end.
TEST(Language, EnvironmentOrderDecides) {
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", "pt_BR.UTF-8");
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  // With LC_ALL unset, LC_MESSAGES decides even though LANG names German; 0x0416 is the id
  // LangIdFromLocaleName gives for pt_BR.UTF-8.
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0416);
  {
    ScopedEnv allSet("LC_ALL", "nn_NO.UTF-8");
    // LC_ALL overrides both other variables; the check after the brace relies on this setting
    // being gone again.
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0814);
  }
  ScopedEnv noMessages("LC_MESSAGES", "");
  // Now LANG's de_DE decides, giving 0x0407.
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
}

// The machine's own addresses are its interfaces', as `ip` lists them.
TEST(Host, OwnAddressesAreTheInterfaces) {
  // popen runs a shell, so a missing ip command gives empty output rather than a null stream, and
  // the any check below catches that case. Standard error is discarded so it never reaches the
  // parser.
  FILE* ip = ::popen("ip -4 -o addr show up 2>/dev/null", "r");
  if (ip == nullptr) GTEST_SKIP() << "no ip command";
  std::set<std::string> expected;
  char line[512];
  bool any = false;
  while (std::fgets(line, sizeof line, ip) != nullptr) {
    any = true;
    std::string text = line;
    const std::size_t inet = text.find(" inet ");
    if (inet == std::string::npos) continue;
    // The 6 skipped characters are " inet "; the cut at '/' drops the prefix length, so a token
    // like A.B.C.D/24 leaves just A.B.C.D.
    std::string address = text.substr(inet + 6);
    address = address.substr(0, address.find('/'));
    // rfind at position 0 is a prefix test, so every 127.x loopback address is left out of the
    // expected set.
    if (address.rfind("127.", 0) != 0) expected.insert(address);
  }
  ::pclose(ip);
  if (!any) GTEST_SKIP() << "ip lists no addresses";
  const auto own = LocalHostIPv4Addresses();
  // When only loopback addresses are up, the call must fall back to exactly 127.0.0.1. Otherwise
  // the results are compared as sets, so order and duplicates do not matter.
  if (expected.empty())
    EXPECT_EQ(own, std::vector<std::string>{"127.0.0.1"});
  else
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()), expected);
}

}  // namespace
}  // namespace qorv::platform
