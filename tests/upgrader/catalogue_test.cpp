// The message catalogue: language choice, the compiled tables, formatting and
// the message box, against the string table linked into this test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Environment.h"
#include "platform/system/Resources.h"
#include "support/auUtils.h"
#include "tests/support/TestPlatform.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using L = TauAutoUpgraderLanguage;

namespace {

// Entry 0 of each block identifies it; the texts are the shipped ones,
// oddities included.
const char* const kEntry0[kCatalogueLanguageCount + 1] = {
    nullptr,
    "Application update wizard",
    "Мастер обновления приложений",
    "Upgrade Anwendungsassistent",
    "Expert de mise à jour d'application",
    "Asistente de actualización",
    "Actualização do Software",
    "Ajudante de Atualização Aplicação",
    "Wizard di Applicazione di aggiornamento",
    "Upgrade wizard",
    "Programopdatering",
    "Programuppdateringsguide",
    "Ohjelman päivitysvelho",
    "Tarkvara uuenduse viisard",
    "Майcтер поновлення програм",
    "Master modernizacji aplikacji",
    "Průvodce aktualizace programu",
    "Alkalmazásfrissítő varázsló",
    "Expertul de actualizare a aplicaţiei",
    "Assistent d'actualització",
    "Programa eguneratzeko laguntzailea",
    "Applikasie dateringstel",
    "軟體升級精靈",
    "软件升级精灵",
    "Wizard Pembaruan Aplikasition",
    "Wizad pengemaskini aplikasi",
    "Uppfærsla hugbúnaðar",
    "Gücelleme Sihirbazı",
    "Programoppdatering",
};

// Each part occurs in Text, each after the one before it.
void ExpectInOrder(const std::string& Text, std::initializer_list<std::string> Parts) {
  // The search for each part starts just past the end of the previous match, so parts must not
  // overlap. For Text "Downloading 17 of 23" and parts {"17", "23"}, "17" is found at 12, from
  // becomes 14, and "23" is found at 18. The first missing part is reported once and ends the
  // check, so it does not set off further failures.
  std::size_t from = 0;
  for (const std::string& part : Parts) {
    const std::size_t at = Text.find(part, from);
    EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in order in: " << Text;
    if (at == std::string::npos) return;
    from = at + part.size();
  }
}

// Restores automatic language choice after a test fixed one.
class CatalogueTest : public ::testing::Test {
protected:
  // Any test may fix a language with ApplyCatalogueLanguage, and that choice is process-wide.
  // Going back to wlAuto keeps it from carrying into the next test.
  void TearDown() override { ApplyCatalogueLanguage(L::wlAuto); }
};

// One system language: its numeric id, its locale name, the catalogue language expected for it and
// the id where that language's block starts.
struct LanguageRow {
  std::uint16_t langId;
  const char* locale;
  L language;
  unsigned base;
};

// Both language tests read this table. Languages without a block of their own (ja_JP, hr_HR)
// expect English at 41000. The three non-mainland Chinese ids all expect the Traditional block.
const LanguageRow kLanguageRows[] = {
    {0x0409, "en_US", L::wlEnglish, 41000},
    {0x0809, "en_GB", L::wlEnglish, 41000},
    {0x0407, "de_DE", L::wlGerman, 41100},
    {0x0416, "pt_BR", L::wlPortugueseBrazilian, 41300},
    {0x0816, "pt_PT", L::wlPortuguese, 41250},
    {0x0804, "zh_CN", L::wlChineseSimplified, 42100},
    {0x0404, "zh_TW", L::wlChineseTraditional, 42050},
    {0x0C04, "zh_HK", L::wlChineseTraditional, 42050},
    {0x1004, "zh_SG", L::wlChineseTraditional, 42050},
    {0x0814, "nn_NO", L::wlNorwegian, 42350},
    {0x0411, "ja_JP", L::wlEnglish, 41000},
    {0x041A, "hr_HR", L::wlEnglish, 41000},
    {0x0419, "ru_RU", L::wlRussian, 41050},
    {0x041F, "tr_TR", L::wlTurkish, 42300},
};

}  // namespace

// Maps each id on its own and then its language to a base, with no change to the environment.
TEST_F(CatalogueTest, LanguageFromSystemLanguageId) {
  for (const LanguageRow& r : kLanguageRows) {
    SCOPED_TRACE(r.locale);
    const L language = CatalogueLanguageForLangId(r.langId);
    EXPECT_EQ(language, r.language);
    EXPECT_EQ(CatalogueBaseOf(language), r.base);
  }
}

TEST_F(CatalogueTest, LanguageFromLinuxLocaleNames) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: the system's language does not follow LC_ALL, and nothing else moves it for a test";
#endif
  // The pointer from getenv may not outlive a later SetEnv, so its value is copied now. The
  // pointer is then used only to tell whether LC_ALL was set at all.
  const char* const saved = std::getenv("LC_ALL");
  const std::string savedValue = saved ? saved : "";
  for (const LanguageRow& r : kLanguageRows) {
    SCOPED_TRACE(r.locale);
    EXPECT_EQ(platform::LangIdFromLocaleName(std::string(r.locale) + ".UTF-8"), r.langId);
    qorv::testing::SetEnv("LC_ALL", (std::string(r.locale) + ".UTF-8"));
    EXPECT_EQ(DetectCatalogueLanguage(), r.language);
    // The test expects DetectCatalogueLanguage to also set the global CatalogueBase as it detects.
    EXPECT_EQ(CatalogueBase, r.base);
  }
  // Puts LC_ALL back exactly as it was, removing it if it was absent, so later tests see the
  // user's environment.
  if (saved)
    qorv::testing::SetEnv("LC_ALL", savedValue);
  else
    qorv::testing::UnsetEnv("LC_ALL");
}

TEST_F(CatalogueTest, EveryBlockHasItsEntryZeroAndExactly35Entries) {
  for (int k = 1; k <= kCatalogueLanguageCount; ++k) {
    SCOPED_TRACE("language " + std::to_string(k));
    const unsigned base = CatalogueBaseOf(static_cast<L>(k));
    // Block k starts at 41000 + 50·(k−1). German, k = 3, starts at 41100, and the last block, k =
    // 28, starts at 42350, matching the rows above.
    EXPECT_EQ(base, 41000U + 50U * static_cast<unsigned>(k - 1));
    EXPECT_EQ(platform::LoadStr(base), kEntry0[k]);
    std::string text;
    // Each block reserves 50 ids. Only the first kCatalogueEntryCount must exist and be non-empty,
    // and the rest must be absent, so an entry added or lost in any block is caught.
    for (unsigned n = 0; n < 50; ++n) {
      SCOPED_TRACE("entry " + std::to_string(n));
      const bool present = platform::FindStringResource(base + n, text);
      EXPECT_EQ(present, n < static_cast<unsigned>(kCatalogueEntryCount));
      if (n < static_cast<unsigned>(kCatalogueEntryCount)) {
        EXPECT_FALSE(text.empty());
      }
    }
  }
  EXPECT_EQ(platform::LoadStr(kTitlePlaceholderId), "<AppTitle>");
  EXPECT_EQ(platform::LoadStr(kTitleMarkerId), "Zeltra");
  // 42385 is 42350 + 35, just past the last block's entries, and LoadStr is expected to give ""
  // there.
  EXPECT_EQ(platform::LoadStr(42385), "");
}

TEST_F(CatalogueTest, EnglishFormatting) {
  // The separator comes from the numeric locale, read once per process at
  // the first Format: a fresh process with the locale pinned before it,
  // whatever the user's is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qorv::testing::SetEnv("LC_ALL", "C");
        ApplyCatalogueLanguage(L::wlEnglish);
        const std::string size = FormatCatalogueText(6, {1536 / 1024.0});
        std::fprintf(stderr, "[%s]\n", size.c_str());
        std::_Exit(size == "File size: 1.5 Kb" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ApplyCatalogueLanguage(L::wlEnglish);
  // Entry 8 takes hours, minutes and seconds and pads the last two to two digits, so {0, 5, 7}
  // gives 0:05:07.
  EXPECT_EQ(FormatCatalogueText(8, {0, 5, 7}), "Estimated time left: 0:05:07");
  EXPECT_EQ(FormatCatalogueText(9, {2, 3}), "Downloading 2 of 3");
  // GetCatalogueText gives the template as stored, with its %s not filled in.
  EXPECT_EQ(GetCatalogueText(29),
            "Access to remote file \"%s\" is password protected.\n\nPlease enter your username and password "
            "(received after registration) to continue software upgrade.");
  // Id 35 lies past the English block's entries, so no text comes back.
  EXPECT_EQ(GetCatalogueText(35), "");
}

// The separator is read from the current settings, so the test holds in whatever locale it runs. A
// formatting exception fails only the language it came from, and the loop goes on to the next one.
TEST_F(CatalogueTest, EveryLanguageFormatsTheCallersArguments) {
  for (int k = 1; k <= kCatalogueLanguageCount; ++k) {
    SCOPED_TRACE("language " + std::to_string(k));
    ApplyCatalogueLanguage(static_cast<L>(k));
    try {
      const std::string time = FormatCatalogueText(8, {0, 5, 7});
      EXPECT_NE(time.find("0:05:07"), std::string::npos) << time;
      const std::string point = platform::DefaultFormatSettings().DecimalSeparator;
      ExpectInOrder(FormatCatalogueText(6, {1.5}), {"1" + point + "5"});
      // Entry 7 is given a float here, unlike the doubles given elsewhere, and the same separator
      // is expected.
      ExpectInOrder(FormatCatalogueText(7, {12.5F}), {"12" + point + "5"});
      ExpectInOrder(FormatCatalogueText(9, {17, 23}), {"17", "23"});
      ExpectInOrder(FormatCatalogueText(10, {"Qorv"}), {"Qorv"});
      ExpectInOrder(FormatCatalogueText(23, {"Qorv", "\nnews\n"}), {"Qorv", "\nnews\n"});
      ExpectInOrder(FormatCatalogueText(26, {"portal.example"}), {"portal.example"});
      ExpectInOrder(FormatCatalogueText(28, {"app.exe"}), {"app.exe"});
      ExpectInOrder(FormatCatalogueText(29, {"app.exe"}), {"app.exe"});
      ExpectInOrder(FormatCatalogueText(31, {"/opt/qorv/"}), {"/opt/qorv/"});
      ExpectInOrder(FormatCatalogueText(32, {"/run/user/1/"}), {"/run/user/1/"});
      ExpectInOrder(FormatCatalogueText(33, {"/opt/qorv/", 12.5, 3.5}),
                    {"/opt/qorv/", "12" + point + "5", "3" + point + "5"});
      ExpectInOrder(FormatCatalogueText(34, {"1.0.0.7"}), {"1.0.0.7"});
    } catch (const platform::Exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// wlAuto detects from LC_ALL (de_DE, so 41100). A fixed language (Russian, 41050) overrides it.
// Going back to wlAuto must detect again rather than keep Russian.
TEST_F(CatalogueTest, FixedLanguageAndBackToAutomatic) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: the system's language does not follow LC_ALL, and nothing else moves it for a test";
#endif
  const char* const saved = std::getenv("LC_ALL");
  const std::string savedValue = saved ? saved : "";
  qorv::testing::SetEnv("LC_ALL", "de_DE.UTF-8");
  ApplyCatalogueLanguage(L::wlAuto);
  EXPECT_EQ(CatalogueBase, 41100);
  EXPECT_EQ(GetCatalogueText(0), "Upgrade Anwendungsassistent");
  ApplyCatalogueLanguage(L::wlRussian);
  EXPECT_EQ(CatalogueBase, 41050);
  ApplyCatalogueLanguage(L::wlAuto);
  EXPECT_EQ(CatalogueBase, 41100);
  if (saved)
    qorv::testing::SetEnv("LC_ALL", savedValue);
  else
    qorv::testing::UnsetEnv("LC_ALL");
}

TEST_F(CatalogueTest, ModuleStartUpChoosesTheLanguageAndTheApplierPath) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: the system's language does not follow LC_ALL, and nothing else moves it for a test";
#endif
  const char* const saved = std::getenv("LC_ALL");
  const std::string savedValue = saved ? saved : "";
  qorv::testing::SetEnv("LC_ALL", "pt_BR.UTF-8");
  // Zeroing the global first shows that the initialization itself set it to the pt_BR base.
  CatalogueBase = 0;
  AutoUpgraderInitialization();
  EXPECT_EQ(CatalogueBase, 41300);
  // LC_ALL is restored before the ASSERTs below, whose early return would otherwise leave it
  // changed.
  if (saved)
    qorv::testing::SetEnv("LC_ALL", savedValue);
  else
    qorv::testing::UnsetEnv("LC_ALL");
  ASSERT_FALSE(UpgraderPath.empty());
  // 13 is the length of "Upgrader3.exe". The next check also requires the temp folder string to
  // end in its separator.
  EXPECT_EQ(UpgraderPath.substr(UpgraderPath.size() - 13), "Upgrader3.exe");
  std::string folder;
  GetTempFolder(folder);
  EXPECT_EQ(UpgraderPath, folder + "Upgrader3.exe");
  AutoUpgraderFinalization();
  EXPECT_EQ(UpgraderPath, "");
}
