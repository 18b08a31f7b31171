// Locale names to language ids, shared by both platforms: Linux reads its
// language from a locale name, and the Windows backend offers the same
// translation to modules that are handed such a name.
#include <string>
#include <string_view>

#include "platform/system/Environment.h"

namespace qorv::platform {

namespace {

// One row of kTerritories; the lookup compares name with a key built from the lower-case language,
// "_" and the upper-case territory, so a row only matches when written in that case.
struct TerritoryId {
  const char* name;  // language_TERRITORY
  LANGID id;
};

// Full ids of the languages of the message catalogue with their usual
// territories, and a few others.
constexpr TerritoryId kTerritories[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"en_SG", 0x4809},
    {"ru_RU", 0x0419}, {"ru_UA", 0x0819},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A},
    {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A},
    {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A},
    {"es_US", 0x540A},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"da_DK", 0x0406},
    {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
    {"fi_FI", 0x040B},
    {"et_EE", 0x0425},
    {"uk_UA", 0x0422},
    {"pl_PL", 0x0415},
    {"cs_CZ", 0x0405},
    {"hu_HU", 0x040E},
    {"ro_RO", 0x0418}, {"ro_MD", 0x0818},
    {"ca_ES", 0x0403},
    {"eu_ES", 0x042D},
    {"af_ZA", 0x0436},
    {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"id_ID", 0x0421},
    {"ms_MY", 0x043E}, {"ms_BN", 0x083E},
    {"is_IS", 0x040F},
    {"tr_TR", 0x041F},
    {"nb_NO", 0x0414}, {"no_NO", 0x0414}, {"nn_NO", 0x0814},
    {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"hr_HR", 0x041A}, {"hr_BA", 0x101A},
    {"sr_RS", 0x281A}, {"sr_ME", 0x301A}, {"el_GR", 0x0408}, {"he_IL", 0x040D},
    {"ar_SA", 0x0401}, {"ar_EG", 0x0C01}, {"bg_BG", 0x0402}, {"sk_SK", 0x041B}, {"sl_SI", 0x0424},
    {"lt_LT", 0x0427}, {"lv_LV", 0x0426}, {"th_TH", 0x041E}, {"vi_VN", 0x042A}, {"hi_IN", 0x0439},
    {"fa_IR", 0x0429}, {"sq_AL", 0x041C}, {"be_BY", 0x0423}, {"mk_MK", 0x042F}, {"gl_ES", 0x0456},
    {"cy_GB", 0x0452}, {"ga_IE", 0x083C}, {"ka_GE", 0x0437}, {"hy_AM", 0x042B}, {"kk_KZ", 0x043F},
};

// One row of kLanguages, consulted when the name has no territory or its language_TERRITORY pair
// is not in kTerritories.
struct LanguageId {
  const char* code;
  LANGID id;  // the id for the language alone
};

// Codes are lower-case, like the lower-cased language part. Several ids coincide with a
// kTerritories row: "zh" and "zh_CN" both give 0x0804, and "no" gives the same id as "nb".
constexpr LanguageId kLanguages[] = {
    {"en", 0x0409}, {"ru", 0x0419}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"pt", 0x0416},
    {"it", 0x0410}, {"nl", 0x0413}, {"da", 0x0406}, {"sv", 0x041D}, {"fi", 0x040B}, {"et", 0x0425},
    {"uk", 0x0422}, {"pl", 0x0415}, {"cs", 0x0405}, {"hu", 0x040E}, {"ro", 0x0418}, {"ca", 0x0403},
    {"eu", 0x042D}, {"af", 0x0436}, {"zh", 0x0804}, {"id", 0x0421}, {"ms", 0x043E}, {"is", 0x040F},
    {"tr", 0x041F}, {"nb", 0x0414}, {"no", 0x0414}, {"nn", 0x0814}, {"ja", 0x0411}, {"ko", 0x0412},
    {"hr", 0x041A}, {"sr", 0x0C1A}, {"el", 0x0408}, {"he", 0x040D}, {"ar", 0x0401}, {"bg", 0x0402},
    {"sk", 0x041B}, {"sl", 0x0424}, {"lt", 0x0427}, {"lv", 0x0426}, {"th", 0x041E}, {"vi", 0x042A},
    {"hi", 0x0439}, {"fa", 0x0429}, {"sq", 0x041C}, {"be", 0x0423}, {"mk", 0x042F}, {"gl", 0x0456},
    {"cy", 0x0452}, {"ga", 0x083C}, {"ka", 0x0437}, {"hy", 0x042B}, {"kk", 0x043F},
};

}  // namespace

// Tries the full pair first, then the language alone, then falls back to LANG_ENGLISH_US. Example:
// "de_AT.UTF-8@euro" is cut to "de_AT", split into "de" and "AT", and found as 0x0C07; "fr_XX"
// misses kTerritories and yields the "fr" row, 0x040C; "xx" yields LANG_ENGLISH_US.
LANGID LangIdFromLocaleName(std::string_view name) {
  // The codeset and modifier go before any test, so "C.UTF-8" counts as "C" and ".UTF-8" as empty.
  const auto cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return LANG_ENGLISH_US;
  std::string language;
  std::string territory;
  // Either "_" or "-" separates, so "pt-br" also reaches "pt_BR". Only the first one counts: in
  // "zh_Hant_TW" the territory becomes "HANT_TW", which matches no row, leaving the "zh" row.
  const auto sep = name.find_first_of("_-");
  // ASCII-only lower-casing; other bytes pass unchanged.
  for (char c : name.substr(0, sep)) language.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (sep != std::string_view::npos) {
    // The territory is upper-cased, so "en_gb" finds "en_GB".
    for (char c : name.substr(sep + 1)) territory.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  if (!territory.empty()) {
    const std::string full = language + "_" + territory;
    for (const TerritoryId& entry : kTerritories) {
      if (full == entry.name) return entry.id;
    }
  }
  for (const LanguageId& entry : kLanguages) {
    if (language == entry.code) return entry.id;
  }
  // Reached for a language in neither table, including an empty language part such as "_US".
  return LANG_ENGLISH_US;
}

}  // namespace qorv::platform
