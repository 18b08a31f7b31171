// What the core area asks of the system: the number format of a locale,
// from the system's national language data, and the texts of errno values
// (the C runtime's).
// Names come in the C library's form ("de_DE.UTF-8", "C", ""), as callers
// and the Linux backend use them; the system wants "de-DE".
#include <string.h>

#include <string>

#include "platform/core/LocaleInternal.h"

#include <windows.h>

namespace qorv::platform {

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

}  // namespace

TFormatSettings LookUpLocale(const char* name, LocaleLookup* result) {
  std::string text = name != nullptr ? name : "";
  if (text == "C" || text == "POSIX") {
    if (result) *result = LocaleLookup::Found;
    return TFormatSettings{};
  }
  text = text.substr(0, text.find_first_of(".@"));
  std::wstring wide;
  for (char c : text) {
    // Locale names are ASCII; anything else is not one the system knows.
    if (static_cast<unsigned char>(c) > 0x7F) {
      if (result) *result = LocaleLookup::NotFound;
      return TFormatSettings{};
    }
    wide.push_back(c == '_' ? L'-' : static_cast<wchar_t>(c));
  }
  const wchar_t* locale = wide.empty() ? LOCALE_NAME_USER_DEFAULT : wide.c_str();
  if (!wide.empty() && !::IsValidLocaleName(locale)) {
    if (result) *result = LocaleLookup::NotFound;
    return TFormatSettings{};
  }
  TFormatSettings s;
  wchar_t buffer[16];
  if (::GetLocaleInfoEx(locale, LOCALE_SDECIMAL, buffer, 16) > 0 && buffer[0] != L'\0') s.DecimalSeparator = Utf8(buffer);
  s.ThousandSeparator = ::GetLocaleInfoEx(locale, LOCALE_STHOUSAND, buffer, 16) > 0 ? Utf8(buffer) : "";
  if (result) *result = LocaleLookup::Found;
  return s;
}

std::string SysErrorMessage(int errorCode) {
  char buf[256];
  return strerror_s(buf, sizeof buf, errorCode) == 0 ? std::string(buf) : std::string();
}

}  // namespace qorv::platform
