/*
 * Formats values, parses integer text, trims, compares and slices byte strings, takes file names
 * apart, and converts between UTF-8 and UTF-16. Format walks the format text once and hands each
 * specifier's argument to a helper: digitsOf and padDigits for integers, or fixed, scientific or
 * general for floats. It then pads that piece to its width. The separators come from a
 * TFormatSettings, by default the one that DefaultFormatSettings builds through LookUpLocale on
 * its first call. All integer readers go through parseInt, whose wide flag picks 32- or 64-bit
 * limits, and the cached default settings object is the only state kept between calls.
 */
#include "platform/core/SysUtils.h"
#include "platform/core/LocaleInternal.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace qorv::platform {

namespace {

// Every mismatch between a specifier and its argument, an unknown type, a "%" at the very end or
// an oversized number ends up here; the message quotes the whole format text, not the one
// specifier.
[[noreturn]] void invalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Raised when a specifier, a "*" width or precision, or an index pushes the argument cursor past
// the last argument.
[[noreturn]] void missingArgument(std::string_view fmt) {
  throw EConvertError("No argument for format '" + std::string(fmt) + "'");
}

// Writes v in the given base with std::to_chars and upper-cases the letters, so 255 in base 16
// gives "FF"; 32 bytes hold the 20 decimal digits of the largest 64-bit value.
std::string digitsOf(std::uint64_t v, int base) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Left-pads with zeros up to precision digits, so "7" with 3 gives "007"; a precision of 0, or the
// -1 that Format uses for none given, leaves the digits as they are.
std::string padDigits(std::string digits, int precision) {
  if (precision > 0 && static_cast<int>(digits.size()) < precision)
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return digits;
}

// Rounds with std::to_chars to exactly precision decimals, then rebuilds the text from sign,
// integer part and fraction so the locale's separators replace the '.'; 400 bytes hold the 309
// integer digits of the largest double plus Format's cap of 18 decimals.
std::string fixed(double v, int precision, const TFormatSettings& fs, bool grouped) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return "0";
  std::string s(buf, r.ptr);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  std::string intPart = s.substr(0, s.find('.'));
  std::string fracPart = s.find('.') == std::string::npos ? "" : s.substr(s.find('.') + 1);
  if (grouped && !fs.ThousandSeparator.empty()) {
    std::string g;
    for (std::size_t i = 0; i < intPart.size(); ++i) {
      // A separator goes before every digit that has a multiple of three digits after it: for
      // "1234567" that is before index 1 and index 4, giving "1,234,567".
      if (i > 0 && (intPart.size() - i) % 3 == 0) g += fs.ThousandSeparator;
      g += intPart[i];
    }
    intPart = g;
  }
  // A value that rounds to zero shows no sign.
  bool allZero = s.find_first_not_of("0.") == std::string::npos;
  // allZero looks at s after its '-' was removed, so -0.001 at precision 2 ("-0.00") prints
  // "0.00".
  std::string out = (negative && !allZero) ? "-" : "";
  out += intPart;
  if (!fracPart.empty()) out += fs.DecimalSeparator + fracPart;
  return out;
}

// Mantissa with Digits significant digits and the exponent, "E+003" style.
std::string scientific(double v, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
  if (digits < 1) digits = 1;
  char buf[400];
  // digits - 1 decimals in scientific form give digits significant digits: 1234.5 with 3 gives
  // "1.23e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  // atoi reads the signed exponent after the 'e', e.g. "+03" as 3.
  int exp = std::atoi(s.c_str() + e + 1);
  auto dot = mant.find('.');
  if (dot != std::string::npos) mant.replace(dot, 1, fs.DecimalSeparator);
  std::string ex = std::to_string(exp < 0 ? -exp : exp);
  // The exponent is zero-padded to at least three digits, so the example above ends as
  // "1.23E+003".
  ex.insert(0, ex.size() < 3 ? 3 - ex.size() : 0, '0');
  return mant + "E" + (exp < 0 ? "-" : "+") + ex;
}

// Chooses scientific when the decimal exponent is below -5 or at least digits, and fixed
// otherwise; both forms then lose trailing fractional zeros and a bare separator. With digits 15,
// 123.456 has exponent 2 and is printed fixed with 12 decimals, "123.456000000000", trimmed to
// "123.456". 1e20 has exponent 20 and becomes "1.00000000000000E+020", trimmed to "1E+020".
std::string general(double v, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
  // A precision outside 1..15 falls back to 15, the default that Format passes for g.
  if (digits < 1 || digits > 15) digits = 15;
  // Zero is handled first because log10(0) is minus infinity.
  if (v == 0) return "0";
  int exp = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  if (exp < -5 || exp >= digits) {
    std::string s = scientific(v, digits, fs);
    // Trailing zeros of the mantissa are dropped.
    auto e = s.find('E');
    std::string mant = s.substr(0, e);
    if (mant.find(fs.DecimalSeparator) != std::string::npos) {
      while (!mant.empty() && mant.back() == '0') mant.pop_back();
      if (mant.size() >= fs.DecimalSeparator.size() &&
          mant.compare(mant.size() - fs.DecimalSeparator.size(), std::string::npos, fs.DecimalSeparator) == 0)
        mant.erase(mant.size() - fs.DecimalSeparator.size());
    }
    return mant + s.substr(e);
  }
  // digits - 1 - exp decimals keep digits significant digits in all; at the largest exponent taken
  // here, digits - 1, that is 0 decimals.
  std::string s = fixed(v, std::max(0, digits - 1 - exp), fs, false);
  if (s.find(fs.DecimalSeparator) != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (s.size() >= fs.DecimalSeparator.size() &&
        s.compare(s.size() - fs.DecimalSeparator.size(), std::string::npos, fs.DecimalSeparator) == 0)
      s.erase(s.size() - fs.DecimalSeparator.size());
  }
  return s;
}

// Reads the integer grammar described in SysUtils.h into out; wide picks 64-bit limits, otherwise
// 32-bit ones. It returns false and leaves out untouched on a missing digit run, any stray
// character or a value past the limit.
bool parseInt(std::string_view text, bool wide, std::int64_t& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  // Empty or all-blank text, or a sign or prefix with nothing after it, is rejected here.
  if (i == text.size()) return false;
  std::uint64_t v = 0;
  // Hex may fill every bit (0xFFFFFFFF for 32 bits) and wraps to negative later; decimal stops at
  // the signed maximum, or one more when negative, so "-2147483648" still fits.
  const std::uint64_t limitHex = wide ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFull;
  const std::uint64_t limitDec = negative ? (wide ? 9223372036854775808ull : 2147483648ull)
                                          : (wide ? 9223372036854775807ull : 2147483647ull);
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    unsigned base = hex ? 16 : 10;
    std::uint64_t limit = hex ? limitHex : limitDec;
    // v * base + d stays within limit exactly when v <= (limit - d) / base, so testing before the
    // multiply keeps the accumulator from wrapping.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  std::int64_t signedValue;
  // A 32-bit hex value is reinterpreted as signed: 0xFFFFFFFF becomes -1.
  if (hex && !wide) signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  else signedValue = static_cast<std::int64_t>(v);
  // Negation runs in unsigned arithmetic, so 9223372036854775808 (read as the 64-bit minimum)
  // wraps to itself instead of overflowing a signed value.
  if (negative) signedValue = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(signedValue));
  // A negated 32-bit hex value is folded back to 32 bits: "-$80000000" reads as -2147483648,
  // negation gives 2147483648, and the cast returns -2147483648.
  if (!wide && hex && negative) signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
  out = signedValue;
  return true;
}

}  // namespace

// Built by the first caller only; C++ makes concurrent first calls wait for that one
// initialisation.
const TFormatSettings& DefaultFormatSettings() {
  // "" makes the C library resolve LC_ALL, LC_NUMERIC and LANG itself.
  static const TFormatSettings settings = LookUpLocale("", nullptr);
  return settings;
}

TFormatSettings FormatSettingsForLocale(const std::string& localeName, LocaleLookup* result) {
  return LookUpLocale(localeName.c_str(), result);
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return Format(fmt, std::span<const FormatArg>(args.begin(), args.size()), DefaultFormatSettings());
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args, const TFormatSettings& fs) {
  return Format(fmt, std::span<const FormatArg>(args.begin(), args.size()), fs);
}

std::string Format(std::string_view fmt, std::span<const FormatArg> args) {
  return Format(fmt, args, DefaultFormatSettings());
}

// Literal bytes are copied; each "%" starts a specifier that is parsed into index, left flag,
// width, precision and type, turned into a piece, padded and appended. The argument pointers go
// into a vector so an index can jump to any position.
std::string Format(std::string_view fmt, std::span<const FormatArg> argList, const TFormatSettings& fs) {
  std::vector<const FormatArg*> args;
  for (const FormatArg& a : argList) args.push_back(&a);
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  // next is the one argument cursor, advanced in reading order by "*" widths, "*" precisions and
  // values: "%*.*f" takes width, precision and then the value.
  auto takeArg = [&]() -> const FormatArg& {
    if (next >= args.size()) missingArgument(fmt);
    return *args[next++];
  };
  auto takeCount = [&]() -> int {
    const FormatArg& a = takeArg();
    // A Float or Text argument for "*" is a format error.
    if (a.kind() == FormatArg::Kind::Signed) return static_cast<int>(a.asSigned());
    if (a.kind() == FormatArg::Kind::Unsigned) return static_cast<int>(a.asUnsigned());
    invalidFormat(fmt);
  };
  // Accumulates decimal digits at i and reports whether any were read; a value past 100000 raises
  // a format error, which also keeps the int from overflowing.
  auto readNumber = [&](int& value) {
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      value = value * 10 + (fmt[i++] - '0');
      if (value > 100000) invalidFormat(fmt);
      any = true;
    }
    return any;
  };
  while (i < fmt.size()) {
    char c = fmt[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    // A "%" as the last byte has no type.
    if (i >= fmt.size()) invalidFormat(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // An index ("%1:s") sets where the next argument is taken from.
    {
      std::size_t save = i;
      int index;
      if (fmt[i] == '*') {
        // Left for the width below.
      } else if (readNumber(index) && i < fmt.size() && fmt[i] == ':') {
        // The index is 0-based, and later specifiers go on from it: with "%1:s %s" the first takes
        // the second argument, and the second then needs a third.
        next = static_cast<std::size_t>(index);
        ++i;
      } else {
        // Digits without a following ':' are a width, so they are read again below.
        i = save;
      }
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    if (i < fmt.size() && fmt[i] == '*') {
      // A zero or negative width from "*" means no padding.
      width = takeCount();
      ++i;
    } else {
      readNumber(width);
    }
    int precision = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (i < fmt.size() && fmt[i] == '*') {
        // A negative "*" precision acts as none given.
        precision = takeCount();
        ++i;
      } else {
        // A "." without digits gives precision 0, so "%.f" prints no decimals.
        readNumber(precision);
      }
    }
    if (i >= fmt.size()) invalidFormat(fmt);
    char type = fmt[i++];
    // Types are case-insensitive; "%X" and "%x" both print upper-case digits.
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    std::string piece;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        const FormatArg& a = takeArg();
        std::uint64_t magnitude;
        bool negative = false;
        if (a.kind() == FormatArg::Kind::Signed) {
          std::int64_t v = a.asSigned();
          if (type == 'd') {
            negative = v < 0;
            // The magnitude is taken in unsigned arithmetic, so the 64-bit minimum needs no signed
            // negation; the sign goes in after zero padding, so "%5.3d" with -7 gives " -007".
            magnitude = negative ? 0ull - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
          } else if (v >= std::numeric_limits<std::int32_t>::min() && v < 0) {
            // A negative 32-bit value reads as its unsigned 32-bit pattern.
            magnitude = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
          } else {
            // Non-negative values, and negative ones below the 32-bit range, keep their 64-bit
            // pattern.
            magnitude = static_cast<std::uint64_t>(v);
          }
        } else if (a.kind() == FormatArg::Kind::Unsigned) {
          // Unsigned arguments print as they are, even for d.
          magnitude = a.asUnsigned();
        } else {
          invalidFormat(fmt);
        }
        piece = padDigits(digitsOf(magnitude, type == 'x' ? 16 : 10), precision);
        if (negative) piece.insert(0, "-");
        break;
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        const FormatArg& a = takeArg();
        if (a.kind() != FormatArg::Kind::Float) invalidFormat(fmt);
        double v = a.asFloat();
        // f, n and e cap precision at 18, with defaults of 2, 2 and 15; g leaves range handling to
        // general.
        if (type == 'f') piece = fixed(v, precision < 0 ? 2 : std::min(precision, 18), fs, false);
        else if (type == 'n') piece = fixed(v, precision < 0 ? 2 : std::min(precision, 18), fs, true);
        else if (type == 'e') piece = scientific(v, precision < 0 ? 15 : std::min(precision, 18), fs);
        else piece = general(v, precision < 0 ? 15 : precision, fs);
        break;
      }
      case 's': {
        const FormatArg& a = takeArg();
        if (a.kind() != FormatArg::Kind::Text) invalidFormat(fmt);
        std::string_view t = a.asText();
        // Precision counts bytes, not characters.
        if (precision >= 0 && t.size() > static_cast<std::size_t>(precision)) t = t.substr(0, static_cast<std::size_t>(precision));
        piece = std::string(t);
        break;
      }
      default:
        invalidFormat(fmt);
    }
    // Width counts bytes and never truncates: a longer piece is kept whole.
    if (width > 0 && piece.size() < static_cast<std::size_t>(width)) {
      std::string pad(static_cast<std::size_t>(width) - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

// IntToHex(255, 4) gives "00FF"; a digits value below the natural length is ignored.
std::string IntToHex(std::uint64_t value, int digits) { return padDigits(digitsOf(value, 16), digits); }

bool TryStrToInt(std::string_view text, std::int32_t& value) {
  std::int64_t v;
  if (!parseInt(text, false, v)) return false;
  // parseInt with wide false already kept the value within 32 bits, so the narrowing cast loses
  // nothing.
  value = static_cast<std::int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) { return parseInt(text, true, value); }

std::int32_t StrToInt(std::string_view text) {
  std::int32_t v;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::int64_t StrToInt64(std::string_view text) {
  std::int64_t v;
  if (!TryStrToInt64(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
  std::int32_t v;
  return TryStrToInt(text, v) ? v : fallback;
}

namespace {
// Every byte up to and including the space counts as blank; bytes of 0x80 and above, which make up
// UTF-8 multi-byte characters, never do.
bool blank(char c) { return static_cast<unsigned char>(c) <= ' '; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && blank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = upper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}

// Compares ASCII-lower-cased bytes as unsigned values; when one text is a prefix of the other, the
// shorter sorts first.
int CompareText(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(lower(a[i]));
    auto y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

int CompareStr(std::string_view a, std::string_view b) {
  // std::string_view::compare may return any magnitude; it is folded to -1, 0 or 1.
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::size_t Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  auto p = s.find(sub);
  // A hit at 0-based offset p becomes p + 1, so Pos("b", "abc") is 2, and a miss becomes 0.
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string Copy(std::string_view s, std::int64_t index, std::int64_t count) {
  if (index < 1) index = 1;
  // An index past the last byte, or a count of 0 or less, gives empty text; substr clamps a count
  // that runs past the end, so Copy("abc", 2, 10) is "bc".
  if (count <= 0 || static_cast<std::uint64_t>(index) > s.size()) return {};
  return std::string(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

std::string ExtractFilePath(std::string_view fileName) {
  auto p = fileName.find_last_of(kPathDelimiters);
  return p == std::string_view::npos ? std::string() : std::string(fileName.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view fileName) {
  auto p = fileName.find_last_of(kPathDelimiters);
  // With no delimiter, the whole text is the name.
  return std::string(p == std::string_view::npos ? fileName : fileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view fileName) {
  std::string name = ExtractFileName(fileName);
  // Only the name part is searched, so "dir.d/file" has no extension, while ".profile" is all
  // extension.
  auto p = name.rfind('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  std::string ext = ExtractFileExt(fileName);
  // The extension is cut off the end of the original text and the new one is appended: ("a.txt",
  // ".md") gives "a.md", and a name without an extension just gains one.
  return std::string(fileName.substr(0, fileName.size() - ext.size())) + std::string(extension);
}

// Segments are split on "/"; "." and empty ones are dropped, and ".." removes the previous one but
// never the root, so "/a/./b/../c/" gives "/a/c/".
std::string ExpandFileName(std::string_view fileName) {
  std::string path(fileName);
  // Only Windows has a second delimiter; there, backslashes become '/' before any parsing.
  if (kPathDelimiters[1] != '\0')
    for (char& c : path)
      if (c == kPathDelimiters[1]) c = '/';
  // The root: "/", or on Windows a drive ("C:/") as well.
  std::size_t root = 0;
  if (!path.empty() && path[0] == '/') {
    root = 1;
  } else if (kDriveLetters && path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
             path[1] == ':' && path[2] == '/') {
    root = 3;
  }
  if (root == 0) {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).generic_string();
    // Relative paths are joined to the current folder and expanded again; when the folder cannot
    // be read, cwd is empty and the text starts from "/".
    return ExpandFileName(IncludeTrailingPathDelimiter(cwd) + path);
  }
  std::vector<std::string> parts;
  std::size_t start = root;
  // The <= lets the segment after the final '/' be read; a trailing '/' yields an empty segment,
  // which is dropped.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  const std::string rootText = path.substr(0, root);
  std::string out = rootText;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "/") + parts[i];
  // A trailing "/" names a folder; keep it.
  if (path.size() > root && path.back() == '/' && out != rootText) out += "/";
  return out;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  // An empty path becomes "/"; on Windows a trailing backslash already counts.
  if (r.empty() || std::string_view(kPathDelimiters).find(r.back()) == std::string_view::npos) r += '/';
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  // Removes at most one delimiter and leaves a lone "/" as it is.
  if (r.size() > 1 && std::string_view(kPathDelimiters).find(r.back()) != std::string_view::npos) r.pop_back();
  return r;
}

// Decodes each sequence from its lead byte: C2-DF starts two bytes, E0-EF three and F0-F4 four,
// while other leads are replaced at once. Any rejected lead moves on by one byte, so each
// continuation byte after it is then replaced on its own as well.
WideString UTF8ToWide(std::string_view s) {
  WideString out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if (b >= 0xC2 && b < 0xE0) { cp = b & 0x1Fu; len = 2; }
    else if (b >= 0xE0 && b < 0xF0) { cp = b & 0x0Fu; len = 3; }
    else if (b >= 0xF0 && b < 0xF5) { cp = b & 0x07u; len = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    bool ok = i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cb & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string WideToUTF8(std::u16string_view w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t cp = w[i];
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. Any other surrogate becomes U+FFFD, three bytes in UTF-8.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    // One to four bytes by range, with limits at 0x80, 0x800 and 0x10000.
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace qorv::platform
