// What the core area asks of the system: the number format of a locale,
// from the C library's locale data, and the texts of errno values.
#include <string.h>
#include <langinfo.h>
#include <locale.h>

#include "platform/core/LocaleInternal.h"

namespace qorv::platform {

namespace {

TFormatSettings settingsFrom(locale_t loc) {
  TFormatSettings s;
  const char* dec = nl_langinfo_l(RADIXCHAR, loc);
  const char* thou = nl_langinfo_l(THOUSEP, loc);
  if (dec && *dec) s.DecimalSeparator = dec;
  // Locales without grouping give an empty separator; keep it empty then.
  s.ThousandSeparator = thou ? thou : "";
  return s;
}

}  // namespace

TFormatSettings LookUpLocale(const char* name, LocaleLookup* result) {
  locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) {
    if (result) *result = LocaleLookup::NotFound;
    return TFormatSettings{};
  }
  TFormatSettings s = settingsFrom(loc);
  freelocale(loc);
  if (result) *result = LocaleLookup::Found;
  return s;
}

std::string SysErrorMessage(int errorCode) {
  char buf[256];
  // The GNU form returns a pointer that may or may not be buf.
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  return text ? text : "";
}

}  // namespace qorv::platform
