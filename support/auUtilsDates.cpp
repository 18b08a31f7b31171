// HTTP header dates into local date-time values, and the token helpers their
// parsing uses.
#include "platform/core/DateTime.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Time.h"
#include "support/auUtils.h"
#include "support/auUtilsInternal.h"

namespace qorv {

using namespace platform;
using ::qorv::detail::ToInt32;
using ::qorv::detail::ToInt32Def;

// Turns HTTP date header text into a local TDateTime. ParseHTTPDate trims the text and drops a
// leading weekday name. It then picks a blank or a dash as the field separator and reads day and
// month in either order. Next come the year and time, or the time and year in the asctime form,
// then an optional numeric zone offset, and the UTC result is shifted by the system zone bias.
// ExtractToken cuts each field off the front of the working string, and DayOfWeekIndex and
// MonthIndex map names to 1-based indexes with 0 for unknown.
void ExtractToken(std::string& Text, const std::string& Delim, bool Remove, std::string& Token) {
  // An empty Delim is treated as absent; otherwise find("") would match at 0 and yield an empty
  // token every time.
  std::size_t at = Delim.empty() ? std::string::npos : Text.find(Delim);
  // With no delimiter the token is the whole text, and Remove consumes it all: "GMT" with " "
  // gives token "GMT" and leaves "".
  if (at == std::string::npos) {
    Token = Text;
    if (Remove) Text.clear();
    return;
  }
  Token = Text.substr(0, at);
  // The delimiter is dropped along with the token: "06 Nov" split on " " leaves "Nov".
  if (Remove) Text.erase(0, at + Delim.size());
}

// Exact, case-sensitive comparison; returns the 0-based position of the first equal item, or -1
// when none matches.
int StringIndex(const std::string& Text, std::initializer_list<const char*> Items) {
  int i = 0;
  for (const char* item : Items) {
    if (Text == item) return i;
    ++i;
  }
  return -1;
}

int DayOfWeekIndex(const std::string& Text) {
  // The +1 makes "SUN" 1 through "SAT" 7 and anything unknown 0; the text is upper-cased first, so
  // "sun" matches too.
  return StringIndex(UpperCase(Text), {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"}) + 1;
}

int MonthIndex(const std::string& Text) {
  // "JAN" is 1 and "DEC" 12; an unknown name gives 0, which later makes EncodeDate fail.
  return StringIndex(UpperCase(Text),
                     {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"}) +
         1;
}

double ParseZoneOffset(const std::string& Text) {
  // Only the first five characters count, so "+0130 GMT" reads as "+0130"; text without a leading
  // sign, such as "GMT", gives 0.
  std::string t = Trim(Text.substr(0, 5));
  if (t.empty() || (t[0] != '+' && t[0] != '-')) return 0;
  int hours = 0, minutes = 0;
  // Hours are characters 1-2 and minutes 3-4; "+01" alone leaves empty minutes, which ToInt32
  // rejects, so the whole offset is 0.
  if (!ToInt32(t.substr(1, 2), hours) || !ToInt32(t.size() > 3 ? t.substr(3, 2) : std::string(), minutes))
    return 0;
  TDateTime offset = 0;
  // The offset is a fraction of a day: "+0130" is 1 h 30 min, 90/1440 = 0.0625.
  if (!TryEncodeTime(hours, minutes, 0, 0, offset)) return 0;
  return t[0] == '-' ? -offset : offset;
}

double GetTimeZoneBias() {
  TIME_ZONE_INFORMATION tz{};
  const DWORD id = GetTimeZoneInformation(&tz);
  // The bias is the number of minutes added to local time to get UTC; the daylight or standard
  // part is chosen by the zone state the system reports.
  const long minutes = id == TIME_ZONE_ID_DAYLIGHT ? tz.Bias + tz.DaylightBias : tz.Bias + tz.StandardBias;
  // Minutes become days: a bias of -60 (one hour east of UTC) gives about -0.0417.
  return static_cast<double>(minutes) / 1440.0;
}

// Local time is UTC minus the bias: with a bias of -60 minutes, 12:00 UTC becomes 13:00.
TDateTime UTCToLocalDateTime(TDateTime Value) { return Value - GetTimeZoneBias(); }

TDateTime ParseHTTPDate(const std::string& Text) {
  std::string s = Trim(Text);
  // Blank input returns 0 directly, without any zone shift.
  if (s.empty()) return 0;

  TDateTime date = 0;
  try {
    std::string token;
    // Only the first three letters are tested, so "Sun," and "Sunday," are both dropped whole, up
    // to the first blank.
    if (DayOfWeekIndex(s.substr(0, 3)) != 0) {
      ExtractToken(s, " ", true, token);
      s = TrimLeft(s);
    }

    std::string sep = " ";
    const std::size_t dash = s.find('-');
    const std::size_t blank = s.find(' ');
    // A dash separates fields only when it comes before the first blank and is not the first
    // character, as in "06-Nov-94 08:49:37 GMT".
    if (dash != std::string::npos && dash >= 1 && blank != std::string::npos && dash < blank) sep = "-";

    // The day defaults to 1 when its field is not a number; a month of 0 stands for an
    // unrecognised name.
    int day = 1, month = 0;
    auto readDay = [&] {
      ExtractToken(s, sep, true, token);
      day = ToInt32Def(token, 1);
      s = TrimLeft(s);
    };
    auto readMonth = [&] {
      ExtractToken(s, sep, true, token);
      month = MonthIndex(token);
      s = TrimLeft(s);
    };
    // Peeks at the first field without removing it: the asctime form "Nov  6 08:49:37 1994" starts
    // with the month. TrimLeft after each read absorbs the double blank.
    ExtractToken(s, sep, false, token);
    if (MonthIndex(token) != 0) {
      readMonth();
      readDay();
    } else {
      readDay();
      readMonth();
    }

    std::string field;
    ExtractToken(s, " ", true, field);
    // 1900 doubles as the "not a number" marker, so a literal year 1900 also takes the asctime
    // branch.
    int year = ToInt32Def(field, 1900);
    // For "08:49:37 1994" the field is the time: the year is read from the rest, and s takes the
    // time back for the step below.
    if (year == 1900) {
      // The asctime form puts the time before the year.
      year = ToInt32Def(s, 1900);
      s = field;
    }
    // Two-digit years: 0-79 become 2000-2079 and 80-99 become 1980-1999, so "94" gives 1994.
    auto year16 = static_cast<std::uint16_t>(year);
    if (year16 < 80)
      year16 = static_cast<std::uint16_t>(year16 + 2000);
    else if (year16 < 100)
      year16 = static_cast<std::uint16_t>(year16 + 1900);

    // An invalid date such as month 0 throws here; the catch sets date to 0, while s keeps
    // whatever text was left.
    date = EncodeDate(year16, month, day);

    // Time is read only if a colon remains; missing parts default to 0, so "08:49" gives 08:49:00.
    if (s.find(':') != std::string::npos) {
      std::string t, part;
      ExtractToken(s, " ", true, t);
      ExtractToken(t, ":", true, part);
      const int h = ToInt32Def(part, 0);
      ExtractToken(t, ":", true, part);
      const int mi = ToInt32Def(part, 0);
      ExtractToken(t, " ", true, part);
      const int sec = ToInt32Def(part, 0);
      date += EncodeTime(h, mi, sec, 0);
    }
    s = TrimLeft(s);
  } catch (const Exception&) {
    date = 0;
  }

  // The offset is read only when at least five characters are left, such as "+0200". Subtracting
  // it turns the stated time into UTC before the local shift.
  const double offset = s.size() >= 5 ? ParseZoneOffset(s) : 0;
  return UTCToLocalDateTime(date - offset);
}

}  // namespace qorv
