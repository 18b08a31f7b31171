/*
 * Checks the core string and conversion routines against tables of inputs and exact expected
 * results. It covers Format with its specifiers, widths, precisions, argument indexes and error
 * messages, as well as the integer parsers. It also covers the trimming, case, slicing and file
 * name helpers, and the UTF-8 to UTF-16 conversion. The locale tests share one check, computed
 * once, that a German locale can be loaded; when the system lacks one, the check compiles it into
 * a temporary folder. The test that depends on the environment runs in child processes, so the
 * parent's own settings stay as they were.
 */
#include <gtest/gtest.h>

#include "tests/support/TestPlatform.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/core/SysUtils.h"

namespace qorv::platform {
namespace {

// Each row gives a format, its arguments and the exact text expected with default settings. %x
// prints upper-case hex, and %u of -1 wraps to 32 bits, giving 4294967295. %.1f turns 1.25 into
// 1.2 and 1.35 into 1.4, and %.0f turns 2.5 into 2. A bare %f gives two decimals, and %e writes a
// three-digit exponent.
TEST(FormatTest, SpecifiersTable) {
  struct Row {
    const char* fmt;
    std::vector<FormatArg> args;
    const char* expected;
  };
  // %n groups thousands with commas and keeps two decimals. %*d takes its width from the argument
  // before the value, so 4 then 7 gives three spaces and 7. An index such as %1:s picks an
  // argument by its zero-based position, so "%1:s %0:s" with a and b yields "b a".
  const Row rows[] = {
      {"%s", {"abc"}, "abc"},
      {"Host %s unreachable.", {"'http://h'"}, "Host 'http://h' unreachable."},
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%d", {9000000000LL}, "9000000000"},
      {"%.2d", {5}, "05"},
      {"%.2d", {123}, "123"},
      {"%d:%.2d:%.2d", {1, 2, 3}, "1:02:03"},
      {"%5d|%-5d|", {12, 12}, "   12|12   |"},
      {"%u", {-1}, "4294967295"},
      {"%u", {7u}, "7"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%.1f", {1.25}, "1.2"},
      {"%.1f", {1.35}, "1.4"},
      {"%f", {2.0}, "2.00"},
      {"%.0f", {2.5}, "2"},
      {"%.3f", {-0.0001}, "0.000"},
      {"File size: %.1f Kb", {10.25 * 4}, "File size: 41.0 Kb"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.00123}, "-1.23E-003"},
      {"%g", {0.5}, "0.5"},
      {"%g", {1e20}, "1E+020"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%8s|%-4s|", {"ab", "c"}, "      ab|c   |"},
      {"%.2s", {"abcdef"}, "ab"},
      {"%*d", {4, 7}, "   7"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"100%%", {}, "100%"},
      {"%%%s%%", {"x"}, "%x%"},
  };
  // Default-constructed settings, which the rows expect to use '.' as the decimal point and ',' to
  // group thousands.
  TFormatSettings c;
  for (const Row& row : rows) {
    // Names the failing format in the report, so that one loop over many rows still tells which
    // row broke.
    SCOPED_TRACE(row.fmt);
    // The span views the row's vector in place for the duration of the call.
    EXPECT_EQ(Format(row.fmt, std::span<const FormatArg>(row.args), c), row.expected);
  }
}

// Type mismatches, unknown specifiers, a trailing lone % and too few arguments each raise
// EConvertError. The message quotes the whole format string, not just the specifier at fault.
TEST(FormatTest, MismatchesAndMissingArgumentsRaise) {
  struct Row {
    const char* fmt;
    std::vector<FormatArg> args;
    const char* message;
  };
  const Row rows[] = {
      {"%d", {"x"}, "Format '%d' invalid or incompatible with argument"},
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"%f", {1}, "Format '%f' invalid or incompatible with argument"},
      {"%s", {3}, "Format '%s' invalid or incompatible with argument"},
      {"%q", {3}, "Format '%q' invalid or incompatible with argument"},
      {"abc %", {}, "Format 'abc %' invalid or incompatible with argument"},
      {"%s and %s", {"one"}, "No argument for format '%s and %s'"},
      {"%d", {}, "No argument for format '%d'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fmt);
    try {
      // No settings are passed here. Any normal return counts as a failure, since each row must
      // raise.
      Format(row.fmt, std::span<const FormatArg>(row.args));
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), row.message);
    }
  }
}

// Makes the German locale available: the system's when installed, else one
// compiled with localedef into a private folder named by LOCPATH.
bool ensureGermanLocale() {
  // The function-local static runs the lambda once per process. Later tests reuse its answer, and
  // the LOCPATH it may set stays in force for them.
  static const bool available = [] {
    LocaleLookup found;
    // First tries the installed locales; the out-parameter reports whether the lookup succeeded.
    FormatSettingsForLocale("de_DE.UTF-8", &found);
    if (found == LocaleLookup::Found) return true;
    // Without localedef on the path no locale can be built, so the tests that need one skip.
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) return false;
    // Static, so the capture-less atexit lambda below can still refer to it.
    static std::string dir = qorv::testing::MakeTempFolder("qorv-core-locale-");
    // An empty path means the temporary folder could not be made.
    if (dir.empty()) return false;
    // The loaded locale stays in memory; its files can go at exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // -c makes localedef write its output even when it warns. The locale lands in dir/de_DE.UTF-8,
    // where the C library looks once LOCPATH names dir.
    std::string cmd = "localedef -c -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    (void)rc;  // warnings give a non-zero code although the locale was made
    // LOCPATH must be set before the second lookup, or the library would not search the private
    // folder.
    qorv::testing::SetEnv("LOCPATH", dir);
    FormatSettingsForLocale("de_DE.UTF-8", &found);
    // The lookup decides the answer, not rc, since a non-zero code can still leave a usable locale
    // behind.
    return found == LocaleLookup::Found;
  }();
  return available;
}

// A German locale gives ',' as the decimal point, so %.1f of 12.34 becomes "12,3", while integer
// precision is unaffected. An unknown locale falls back to '.' and reports NotFound.
TEST(FormatTest, DecimalSeparatorFollowsTheLocale) {
  if (!ensureGermanLocale()) GTEST_SKIP() << "no de_DE locale and no localedef to make one";
  TFormatSettings de = FormatSettingsForLocale("de_DE.UTF-8");
  EXPECT_EQ(de.DecimalSeparator, ",");
  EXPECT_EQ(Format("Transfer rate: %.1f Kb/s", {12.34}, de), "Transfer rate: 12,3 Kb/s");
  EXPECT_EQ(Format("%.2d", {7}, de), "07");
  LocaleLookup found;
  EXPECT_EQ(FormatSettingsForLocale("xx_NONE.UTF-8", &found).DecimalSeparator, ".");
  EXPECT_EQ(found, LocaleLookup::NotFound);
}

TEST(FormatTest, DefaultSettingsComeFromLcNumericOfTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: the default number format is the user's locale, not LC_NUMERIC";
#endif
  if (!ensureGermanLocale()) GTEST_SKIP() << "no de_DE locale and no localedef to make one";
  // The threadsafe style re-runs the test binary for each child. The child therefore builds the
  // locale again through ensureGermanLocale and reads its format defaults fresh from the variables
  // set inside the block.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so that the settings are read from its environment.
  EXPECT_EXIT(
      {
        qorv::testing::UnsetEnv("LC_ALL");
        qorv::testing::SetEnv("LC_NUMERIC", "de_DE.UTF-8");
        std::_Exit(Format("%.1f", {1.5}) == "1,5" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A second child with LC_NUMERIC=C must get the point. This shows the first child's comma came
  // from the environment, not from a fixed default.
  EXPECT_EXIT(
      {
        qorv::testing::UnsetEnv("LC_ALL");
        qorv::testing::SetEnv("LC_NUMERIC", "C");
        std::_Exit(Format("%.1f", {1.5}) == "1.5" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// TryStrToInt, StrToIntDef and StrToInt must agree on every row. Leading blanks are allowed but
// trailing ones are not. $ or 0x marks hex, and a sign may precede $. Hex up to 32 bits wraps into
// negatives, so $FFFFFFFF is -1, while $100000000 is rejected. Decimal text must fit an int32.
TEST(StrToIntTest, Table) {
  struct Row {
    const char* text;
    bool valid;
    std::int32_t value;
  };
  const Row rows[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"-123", true, -123},
      {"+7", true, 7},
      {"  42", true, 42},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$FF", true, 255},
      {"0x1f", true, 31},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"-$10", true, -16},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"12 ", false, 0},
      {"1.0", false, 0},
      {"12a", false, 0},
      {"$", false, 0},
      {"1,000", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Seeded with 99, so a valid row shows that the call wrote the parsed value.
    std::int32_t v = 99;
    EXPECT_EQ(TryStrToInt(row.text, v), row.valid);
    // On invalid text StrToIntDef returns the caller's default, -5 here.
    EXPECT_EQ(StrToIntDef(row.text, -5), row.valid ? row.value : -5);
    if (row.valid) {
      EXPECT_EQ(v, row.value);
      EXPECT_EQ(StrToInt(row.text), row.value);
    } else {
      try {
        StrToInt(row.text);
        ADD_FAILURE();
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), std::string("'") + row.text + "' is not a valid integer value");
      }
    }
  }
  // The 64-bit parser accepts INT64_MIN and rejects the value one past INT64_MAX.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

// CompareStr compares case-sensitively, so "B" sorts before "a" by byte value, while CompareText
// ignores case. UpperCase changes only ASCII letters and leaves the UTF-8 bytes of the umlaut as
// they are.
TEST(StringRoutinesTest, TrimCaseAndSlices) {
  // Trim strips control characters such as \x01 as well as blanks, tabs and line ends.
  EXPECT_EQ(Trim(" \t\r\nabc \x01"), "abc");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \n"), "  a");
  EXPECT_EQ(UpperCase("aBc\xC3\xA4"), "ABC\xC3\xA4");
  EXPECT_EQ(LowerCase("URL1"), "url1");
  EXPECT_TRUE(SameText("Version", "VERSION"));
  EXPECT_LT(CompareStr("B", "a"), 0);
  EXPECT_LT(CompareText("a", "B"), 0);
  // Pos is 1-based: "#url=" starts at the second character of "x#url=1", so the answer is 2. Zero
  // means not found, and an empty needle also gives zero.
  EXPECT_EQ(Pos("#url=", "x#url=1"), 2u);
  EXPECT_EQ(Pos("z", "abc"), 0u);
  EXPECT_EQ(Pos("", "abc"), 0u);
  // Copy is 1-based: start 2, count 3 of "abcdef" gives "bcd". A start of 0 acts like 1, and the
  // count is clipped at the end. A start past the end or a negative count gives "".
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(Copy("abcdef", 5, 100), "ef");
  EXPECT_EQ(Copy("abcdef", 7, 1), "");
  EXPECT_EQ(Copy("abcdef", 2, -1), "");
  EXPECT_EQ(IntToStr(-17), "-17");
  EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
}

// The extension comes from the last dot of the name part only, so the dot in the folder "q.v" does
// not count. ExpandFileName folds ".", ".." and doubled separators and keeps a trailing one. It
// prefixes a relative name with the current directory.
TEST(StringRoutinesTest, FileNames) {
  EXPECT_EQ(ExtractFilePath("/opt/qorv/Qorv.exe"), "/opt/qorv/");
  EXPECT_EQ(ExtractFileName("/opt/qorv/Qorv.exe"), "Qorv.exe");
  EXPECT_EQ(ExtractFileExt("/opt/q.v/Qorv.exe.uTMP"), ".uTMP");
  EXPECT_EQ(ExtractFileExt("/opt/q.v/Qorv"), "");
  EXPECT_EQ(ChangeFileExt("/a/b.txt", ".bak"), "/a/b.bak");
  EXPECT_EQ(ExpandFileName("/a/./b/../c//d"), "/a/c/d");
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  EXPECT_EQ(ExpandFileName("x"), IncludeTrailingPathDelimiter(std::filesystem::current_path().generic_string()) + "x");
#ifdef _WIN32
  // Drives and the system's own delimiter.
  EXPECT_EQ(ExpandFileName("C:\\a\\.\\b\\..\\c"), "C:/a/c");
  // ".." above a drive's root stops at the root, giving "C:/".
  EXPECT_EQ(ExpandFileName("C:/a/../.."), "C:/");
  EXPECT_EQ(ExtractFilePath("C:\\q\\Qorv.exe"), "C:\\q\\");
  EXPECT_EQ(ExtractFileName("C:\\q\\Qorv.exe"), "Qorv.exe");
#endif
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/tmp/"), "/tmp");
}

// UTF-8 converts to UTF-16 and back unchanged, including a character outside the BMP that needs a
// surrogate pair. In malformed input, a stray 0xFF and a sequence cut off at the end each become
// U+FFFD. Each of the three bytes of the last string becomes its own U+FFFD.
TEST(StringRoutinesTest, WideStringsRoundTripAndReplaceMalformedInput) {
  std::string text = "http://h\xC3\xA4st/ \xF0\x9F\x98\x80";
  WideString w = UTF8ToWide(text);
  EXPECT_EQ(w, u"http://h\u00E4st/ \U0001F600");
  EXPECT_EQ(WideToUTF8(w), text);
  EXPECT_EQ(UTF8ToWide("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(UTF8ToWide("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace qorv::platform

// The C library's newlocale keeps a copy of LOCPATH's search list that it
// never frees when LOCPATH is set, as the locale tests above set it; that
// allocation is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
