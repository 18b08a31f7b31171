// The session's calls on both platforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/system/Environment.h"
#include "platform/system/Time.h"

namespace qorv::platform {
namespace {

// The 64-bit millisecond count must advance across a 20 ms sleep; the 15 ms bound leaves 5 ms of
// slack for the clock's granularity.
TEST(TickCount, IsMonotonic) {
  const std::uint64_t first = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t second = GetTickCount64();
  EXPECT_GE(second, first + 15);
  // The 32-bit count is the low half of the same clock.
  EXPECT_LE(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(second & 0xFFFFFFFFU)), 1000U);
}

// Text after '.' (encoding) and after '@' (modifier) is ignored, so de_DE.ISO-8859-15@euro gives
// the same id as de_DE. A known language with an unknown territory falls back to that language's
// main id (de_XX gives 0x0407), and a bare language gets its default (zh gives 0x0804). C, POSIX,
// the empty name and xx_YY all give 0x0409, the same id as en_US.
TEST(Language, LocaleNamesGiveLanguageIds) {
  struct Row {
    const char* locale;
    LANGID id;
  };
  const Row rows[] = {
      {"en_US", 0x0409},       {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"de_DE", 0x0407},
      {"de_DE@euro", 0x0407},  {"de_DE.ISO-8859-15@euro", 0x0407}, {"de_AT.UTF-8", 0x0C07},
      {"de_CH", 0x0807},       {"fr_FR.UTF-8", 0x040C}, {"fr_CA", 0x0C0C},       {"es_ES", 0x0C0A},
      {"es_MX.UTF-8", 0x080A}, {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816},       {"pt_PT@euro", 0x0816},
      {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0C04},       {"zh_SG.GB2312", 0x1004},
      {"zh_MO", 0x1404},       {"nb_NO.UTF-8", 0x0414}, {"nn_NO", 0x0814},       {"no_NO", 0x0414},
      {"ru_RU.KOI8-R", 0x0419}, {"uk_UA", 0x0422},      {"sv_FI", 0x081D},       {"et_EE", 0x0425},
      {"eu_ES", 0x042D},       {"af_ZA", 0x0436},       {"ms_MY", 0x043E},       {"is_IS", 0x040F},
      {"tr_TR.UTF-8", 0x041F}, {"ja_JP.UTF-8", 0x0411}, {"hr_HR", 0x041A},       {"ko_KR.EUC-KR", 0x0412},
      {"de", 0x0407},          {"de_LU", 0x1007},       {"de_XX", 0x0407},       {"fi", 0x040B},
      {"zh", 0x0804},          {"C", 0x0409},           {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},
      {"", 0x0409},            {"xx_YY", 0x0409},       {"EN_us", 0x0409},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    EXPECT_EQ(LangIdFromLocaleName(row.locale), row.id);
  }
}

TEST(Host, NameAndLoopbackAddresses) {
  EXPECT_FALSE(GetHostName().empty());
  const auto local = ResolveHostIPv4Addresses("localhost");
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  EXPECT_EQ(ResolveHostIPv4Addresses("127.0.0.7"), std::vector<std::string>{"127.0.0.7"});
  EXPECT_TRUE(ResolveHostIPv4Addresses("no-such-host.invalid").empty());
}

}  // namespace
}  // namespace qorv::platform
