// Versions, percentages, command lines and URL names: the helpers that read
// and write text and numbers only.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "platform/core/SysUtils.h"
#include "support/auUtils.h"
#include "support/auUtilsInternal.h"

namespace qorv {

using namespace platform;

namespace detail {

// Text and number helpers: integer checks, percentages, command-line splitting, URL names and
// version comparison. ToInt32 rejects hexadecimal and stray characters before deferring to
// TryStrToInt, and ToInt32Def adds a fallback for the date and version code. SplitCommandLine
// separates a program from its parameters, using quotes, a table of delimiter guesses checked
// against file extensions through FileNameStart and ExtensionOf, and a rundll case. SplitVersion
// gives CompareVersions four dotted parts to compare numerically, and falls back to bytes when a
// part is not a plain number.
bool ToInt32(const std::string& text, int& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t digits = i;
  if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
  // Text holding only blanks and an optional sign is rejected: "", "  " and "-".
  if (digits == text.size()) return false;
  for (std::size_t k = digits; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  return TryStrToInt(text, value);
}

int ToInt32Def(const std::string& text, int fallback) {
  int v = 0;
  return ToInt32(text, v) ? v : fallback;
}

}  // namespace detail

using ::qorv::detail::ToInt32Def;

namespace {

bool IsFolderSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

// Position (0-based) just after the last folder separator; 0 when none.
std::size_t FileNameStart(const std::string& s) {
  // Scans from the end: "C:\dir\a.exe" gives 7, the position of "a".
  for (std::size_t i = s.size(); i > 0; --i)
    if (IsFolderSeparator(s[i - 1])) return i;
  return 0;
}

// From the last "." after the last separator, the "." included.
std::string ExtensionOf(const std::string& s) {
  std::size_t start = FileNameStart(s);
  std::size_t dot = s.rfind('.');
  // A dot in a folder name does not count: "C:\my.dir\run" has no extension.
  if (dot == std::string::npos || dot < start) return {};
  return s.substr(dot);
}

}  // namespace

std::uint8_t CalcPercent(double Total, double Done) {
  // A zero total gives 0 instead of dividing by zero.
  if (Total == 0) return 0;
  double ratio = Done * 100.0 / Total;
  // A NaN or infinite ratio also gives 0.
  if (!std::isfinite(ratio)) return 0;
  // nearbyint follows the current rounding mode, which is round-half-even
  // unless someone changed it; pin it for the one call.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  // Ties go to even: 1 of 8 is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38.
  double rounded = std::nearbyint(ratio);
  std::fesetround(saved);
  // Values outside a byte give 0 rather than a clamped value, so 300% and -5% both give 0.
  if (rounded < 0 || rounded > 255) return 0;
  return static_cast<std::uint8_t>(rounded);
}

void SplitCommandLine(std::string& Command, std::string& Params) {
  Command = Trim(Command);
  if (Command.empty()) return;

  // Only the first two quotes matter; after the first is erased, the second is searched from the
  // same position in the shortened text.
  std::size_t q1 = Command.find('"');
  std::size_t q2 = std::string::npos;
  if (q1 != std::string::npos) {
    Command.erase(q1, 1);
    q2 = Command.find('"', q1);
  }

  if (q1 != std::string::npos && q2 != std::string::npos) {
    Command.erase(q2, 1);
    // A leading quoted program: "\"C:\Program Files\a.exe\" /x" gives Command "C:\Program
    // Files\a.exe" and Params "/x".
    if (q1 == 0) {
      // The character now at q2 (the blank after the closing quote) belongs
      // to neither part.
      Params = q2 + 1 < Command.size() ? Command.substr(q2 + 1) : std::string();
      Command.resize(q2);
      Params = Trim(Params);
      // At most two more quotes are removed from the parameters, such as those around one quoted
      // argument.
      for (int i = 0; i < 2; ++i) {
        std::size_t q = Params.find('"');
        if (q == std::string::npos) break;
        Params.erase(q, 1);
      }
    } else {
      // For a quote later in the line, "a.exe \"x y\"" gives Params "x y", and Command ends one
      // character before it, dropping the blank.
      Params = Command.substr(q1);
      Command.resize(q1 - 1);
    }
  } else {
    Params.clear();
    const std::string orig = Command;
    struct Split {
      const char* delim;
      bool keepDelim;
    };
    // Tried in order, and the first split that yields parameters ends the loop. A split is skipped
    // when the whole command has an extension but its left part does not, so "a.exe -x" gives
    // "a.exe" and "-x", and "a.exe,x" drops the comma.
    static constexpr Split kSplits[] = {
        {" -", true}, {" /", true}, {" \\", true}, {",", false}, {" %", true},
    };
    bool first = true;
    for (const Split& s : kSplits) {
      if (!first && !Params.empty()) break;
      first = false;
      std::string left = Command, right;
      std::size_t at = Command.find(s.delim);
      if (at != std::string::npos) {
        left = Command.substr(0, at);
        right = Command.substr(at + std::strlen(s.delim));
        if (s.keepDelim) right = s.delim + right;
      }
      if (!ExtensionOf(Command).empty() && ExtensionOf(left).empty()) continue;
      Command = left;
      Params = right;
    }
    // "C:\W\rundll32.exe shell32.dll,Entry" first splits at the comma. Here it is cut at the first
    // blank of the file name instead, giving Command "C:\W\rundll32.exe" and Params
    // "shell32.dll,Entry".
    if (UpperCase(ExtensionOf(Command)) == ".DLL" && UpperCase(Command).find("RUNDLL") != std::string::npos) {
      std::size_t nameStart = FileNameStart(orig);
      std::string fileName = orig.substr(nameStart);
      std::string name = fileName;
      std::size_t blank = fileName.find(' ');
      if (blank != std::string::npos) {
        name = fileName.substr(0, blank);
        Params = fileName.substr(blank + 1);
      } else {
        Params.clear();
      }
      Command = orig.substr(0, nameStart) + name;
    }
  }
  Command = Trim(Command);
  Params = Trim(Params);
}

void URLToFileName(const std::string& URL, std::string& FileName) {
  std::string s = URL;
  for (char& c : s)
    if (c == '/') c = '\\';
  std::size_t cut = s.find_last_of("\\:");
  FileName = cut == std::string::npos ? s : s.substr(cut + 1);
}

void SplitVersion(const std::string& Version, std::string Parts[4]) {
  // The added dot lets the last part end like the others. Missing parts become "0", so "1.2" gives
  // 1,2,0,0, and any fifth part is ignored.
  std::string rest = Version + ".";
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = rest.find('.');
    if (dot == std::string::npos) {
      // Not Parts[i] = "0": GCC 12 reports a false overlap (-Wrestrict) for
      // that assignment once it is inlined here.
      Parts[i].assign(1, '0');
      continue;
    }
    Parts[i] = rest.substr(0, dot);
    rest.erase(0, dot + 1);
  }
}

std::int8_t CompareVersions(const std::string& A, const std::string& B) {
  std::string pa[4], pb[4];
  SplitVersion(A, pa);
  SplitVersion(B, pb);
  for (int i = 0; i < 4; ++i) {
    int na = ToInt32Def(pa[i], -1);
    int nb = ToInt32Def(pb[i], -1);
    // A part that is not a plain decimal number makes the whole comparison byte-wise over the
    // original strings, the shorter prefix first, so "1.10b" sorts before "1.9b".
    if (na == -1 || nb == -1) {
      const std::size_t n = std::min(A.size(), B.size());
      for (std::size_t k = 0; k < n; ++k) {
        auto ca = static_cast<unsigned char>(A[k]);
        auto cb = static_cast<unsigned char>(B[k]);
        if (ca != cb) return ca < cb ? -1 : 1;
      }
      if (A.size() == B.size()) return 0;
      return A.size() < B.size() ? -1 : 1;
    }
    // Numeric parts compare as numbers: "1.10" is greater than "1.9", and "1.0" equals "1" because
    // missing parts are "0".
    if (na != nb) return na > nb ? 1 : -1;
  }
  return 0;
}

void InitSizedRecord(void* Rec, int Size) {
  // A size too small to hold the 32-bit size field leaves the record untouched.
  if (Rec == nullptr || Size < static_cast<int>(sizeof(std::uint32_t))) return;
  std::memset(Rec, 0, static_cast<std::size_t>(Size));
  const auto size = static_cast<std::uint32_t>(Size);
  // The first four bytes receive the record's own size in native byte order; the rest is zero.
  std::memcpy(Rec, &size, sizeof size);
}

}  // namespace qorv
