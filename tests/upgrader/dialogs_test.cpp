// The three upgrade dialogs on the headless backend, driven through its
// responder as a user would: the prompt, the password dialog and the
// download wizard, with a real upgrade component behind the last two.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/messages/Messages.h"
#include "platform/ui/Backend.h"
#include "support/auUtils.h"
#include "tests/ui/UITestSupport.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderPassword.h"
#include "upgrader/auAutoUpgraderUpgradeMsg.h"
#include "upgrader/auAutoUpgraderWizard.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::PostToMainLoop;
using qorv::platform::testing::RunUntil;
using qorv::platform::testing::Watchdog;

namespace {

// Registers the headless environment with the test runner, so every test in this file runs on the
// headless backend. The variable exists only so that the call runs during static initialization,
// before any test starts.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

using Lang = TauAutoUpgraderLanguage;

// Looks the form up by address in the application's form list and never dereferences it. That is
// why it can be asked about a form that may already be freed; the tests use it to wait until a
// form closed with caFree is gone.
bool FormAlive(const TForm* form) {
  const auto& forms = Application->Forms();
  return std::find(forms.begin(), forms.end(), form) != forms.end();
}

// Matches ClassName() exactly, so the name must be spelled as the class reports it. TearDown uses
// it to wait for closed dialogs, and a test uses it to show that opening the wizard twice leaves
// only one form.
int CountForms(const std::string& className) {
  const auto& forms = Application->Forms();
  return static_cast<int>(
      std::count_if(forms.begin(), forms.end(), [&](TForm* f) { return f->ClassName() == className; }));
}

// Every test starts in English, with the default title, no responder, an
// empty log, and an executable in a scratch folder of its own (aborting an
// upgrade deletes the pending files next to the executable).
class Dialogs : public ::testing::Test {
protected:
  // English is selected first so that the expected catalogue texts match. The folder name joins
  // the process id and the test's name, for example
  // "qorv-dialogs-1234-WizardUrlFieldIgnoresTyping", so no two tests or concurrent runs share a
  // folder.
  void SetUp() override {
    ApplyCatalogueLanguage(Lang::wlEnglish);
    folder_ = std::filesystem::temp_directory_path() /
              ("qorv-dialogs-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // create_directories does not fail when the folder already exists from an earlier run with the
    // same process id.
    std::filesystem::create_directories(folder_);
    // Kept so TearDown can put back the executable path that other suites expect.
    savedExe_ = Application->ExeName();
    Application->SetExeName((folder_ / "Qorv").string());
    Application->SetTitle("Qorv");
    // Boxes() reads this log, so each test counts only the message boxes it caused itself.
    ClearHeadlessLog();
  }
  // The order matters. The responder is cleared first so nothing answers on the test's behalf any
  // more. The component is freed next, which also frees any wizard it still serves. Then the loop
  // runs for up to 2000 ms so that forms closed with caFree are released before the globals are
  // checked.
  void TearDown() override {
    SetHeadlessResponder({});
    if (upgrader_) FreeAndNil(upgrader_);
    // Forms closed with caFree go from the loop.
    RunUntil([] { return CountForms("TauAutoUpgraderWizardForm") + CountForms("TauAutoUpgraderPasswordForm") +
                             CountForms("TauAutoUpgraderUpgradeMessageForm") == 0; },
             2000);
    // The dialog globals are reset as soon as a dialog closes, so a non-null value here means a
    // dialog outlived its test.
    EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
    EXPECT_EQ(auAutoUpgraderPasswordForm, nullptr);
    EXPECT_EQ(auAutoUpgraderUpgradeMessageForm, nullptr);
    Application->SetExeName(savedExe_);
    // wlAuto hands the language choice back to the default selection, so the next suite does not
    // inherit English.
    ApplyCatalogueLanguage(Lang::wlAuto);
    // Removes the scratch folder and whatever the component wrote into it.
    std::filesystem::remove_all(folder_);
  }

  // Created on first use and kept for the rest of the test, so repeated calls in a loop of cases
  // reach the same component. Its owner is nullptr, so TearDown frees it. OnAborted counts into
  // aborted_, which tests reset where they need a count per case.
  TauAutoUpgrader* Upgrader() {
    if (!upgrader_) {
      upgrader_ = new TauAutoUpgrader(nullptr);
      upgrader_->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { ++aborted_; });
    }
    return upgrader_;
  }

  // Keeps only the log entries whose kind is MessageBoxShown, in the order they were logged.
  std::vector<HeadlessLogEntry> Boxes() const {
    std::vector<HeadlessLogEntry> boxes;
    for (const HeadlessLogEntry& e : HeadlessLog())
      if (e.What == HeadlessLogEntry::MessageBoxShown) boxes.push_back(e);
    return boxes;
  }

  // Per-test scratch folder; the executable path points into it.
  std::filesystem::path folder_;
  std::string savedExe_;
  // Owned by the fixture; null until Upgrader() is first called.
  TauAutoUpgrader* upgrader_ = nullptr;
  // Number of OnAborted calls since the last reset.
  int aborted_ = 0;
};

// What the user does to a modal dialog once it is up.
enum class Act { Enter, Escape, CloseBox, ClickFirst, ClickSecond };

// Turns an Act into what the form would receive from a user. The keys go through DialogKey, and
// the close box goes through WM_SYSCOMMAND with SC_CLOSE, as the title bar's button would send.
// The caller decides which button counts as first (Yes or OK) and which as second (Later or
// Cancel).
void Perform(TForm& form, Act act, TButton* first, TButton* second) {
  switch (act) {
    case Act::Enter: form.DialogKey(VK_RETURN); break;
    case Act::Escape: form.DialogKey(VK_ESCAPE); break;
    case Act::CloseBox: form.Perform(WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case Act::ClickFirst: first->Click(); break;
    case Act::ClickSecond: second->Click(); break;
  }
}

// Label for SCOPED_TRACE; "?" is reached only for a value outside the enum.
const char* ActName(Act act) {
  switch (act) {
    case Act::Enter: return "Enter";
    case Act::Escape: return "Esc";
    case Act::CloseBox: return "close box";
    case Act::ClickFirst: return "first button";
    case Act::ClickSecond: return "second button";
  }
  return "?";
}

// --- Upgrade prompt ----------------------------------------------------------

struct PromptSeen {
  std::string caption, label, yes, later;
  int labelWidth = 0, labelHeight = 0, clientWidth = 0, clientHeight = 0, labelTop = 0, panelHeight = 0;
  // topMost reads the form's StayOnTop setting; exTopMost reads the extended style in its creation
  // parameters. The prompt must have both.
  bool topMost = false, exTopMost = false;
  // Kept only for a later FormAlive check, which compares addresses after the form may be freed.
  TForm* form = nullptr;
};

// Shows the prompt, records what it showed, and answers with Act.
bool RunPrompt(const std::string& message, Act act, PromptSeen& seen) {
  // The responder's second member is called with each modal form once it is up; the first, null
  // here, would answer message boxes. The dynamic_cast to a reference throws std::bad_cast if some
  // other form shows instead. Everything is recorded before Perform, because Perform closes the
  // form.
  SetHeadlessResponder({nullptr, [&](TForm& f) {
                          auto& form = dynamic_cast<TauAutoUpgraderUpgradeMessageForm&>(f);
                          seen.form = &form;
                          seen.caption = form.Caption();
                          seen.label = form.Label1->Caption();
                          seen.yes = form.YesBtn->Caption();
                          seen.later = form.LaterBtn->Caption();
                          seen.labelWidth = form.Label1->Width();
                          seen.labelHeight = form.Label1->Height();
                          seen.labelTop = form.Label1->Top();
                          seen.panelHeight = form.BottomPanel->Height();
                          seen.clientWidth = form.ClientWidth();
                          seen.clientHeight = form.ClientHeight();
                          seen.topMost = form.StayOnTop();
                          seen.exTopMost = (form.Params().ExStyle & WS_EX_TOPMOST) != 0;
                          Perform(form, act, form.YesBtn, form.LaterBtn);
                        }});
  bool ok = false;
  // If the prompt is still up after 5000 ms, it is ended with mrAbort so that ShowUpgradeMessage
  // returns and the test fails instead of hanging.
  Watchdog dog(5000, [] {
    if (auAutoUpgraderUpgradeMessageForm) auAutoUpgraderUpgradeMessageForm->SetModalResult(mrAbort);
  });
  // Blocks in the prompt's modal loop; the responder runs from inside that loop.
  ok = ShowUpgradeMessage(message);
  EXPECT_FALSE(dog.Fired()) << "the prompt never ended";
  return ok;
}

// The expected labels show the rule. An empty message gives the two catalogue paragraphs; a
// non-empty one goes between them, set off by blank lines. The title "Qorv" or "zeltra" stands in
// the text, while "Zeltra Project1" leaves "<AppTitle>" as it is.
TEST_F(Dialogs, PromptTextsComeFromTheCatalogueInTheSelectedLanguage) {
  struct Case {
    Lang lang;
    const char* title;
    const char* message;
    const char* label;
    const char* caption;
    const char* yes;
    const char* later;
  } cases[] = {
      {Lang::wlEnglish, "Qorv", "",
       "A newer version of Qorv was released.\n\nDo you want to update your version with the latest one?",
       "Application update wizard", "&Yes", "&Later"},
      {Lang::wlEnglish, "Qorv", "Faster start.\nNew icons.",
       "A newer version of Qorv was released.\n\nFaster start.\nNew icons.\n\nDo you want to update your version "
       "with the latest one?",
       "Application update wizard", "&Yes", "&Later"},
      {Lang::wlEnglish, "Zeltra Project1", "",
       "A newer version of <AppTitle> was released.\n\nDo you want to update your version with the latest one?",
       "Application update wizard", "&Yes", "&Later"},
      // The marker is matched exactly, case and all.
      {Lang::wlEnglish, "zeltra", "",
       "A newer version of zeltra was released.\n\nDo you want to update your version with the latest one?",
       "Application update wizard", "&Yes", "&Later"},
      {Lang::wlGerman, "Qorv", "",
       "Eine neue Version von Qorv ist erschienen.\n\nMöchten Sie Ihre Version auf die neueste aktualisieren?",
       "Upgrade Anwendungsassistent", "&Ja", "&Später"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.message);
    ApplyCatalogueLanguage(c.lang);
    Application->SetTitle(c.title);
    PromptSeen seen;
    // Answered with Later only so the prompt ends; the result is not under test here.
    RunPrompt(c.message, Act::ClickSecond, seen);
    EXPECT_EQ(seen.label, c.label);
    EXPECT_EQ(seen.caption, c.caption);
    EXPECT_EQ(seen.yes, c.yes);
    EXPECT_EQ(seen.later, c.later);
  }
}

// Worked numbers: the label is 318 + 6 − 45 − 11 = 268 pixels wide, whatever the message. The
// client height is 5 above the label, plus the label, plus the 45-pixel bottom panel.
TEST_F(Dialogs, PromptLabelWidthComesFromTheOuterWidthAndTheHeightFromTheWrappedText) {
  PromptSeen empty, several;
  RunPrompt("", Act::ClickSecond, empty);
  RunPrompt("Line one of the news.\nLine two.\nLine three.\nAnd a last line that is long enough to wrap once more.",
            Act::ClickSecond, several);
  for (const PromptSeen* s : {&empty, &several}) {
    // The outer width of a 318-pixel dialog client is 318 + 2 * 3.
    EXPECT_EQ(s->labelWidth, 318 + 2 * 3 - 45 - 11);
    EXPECT_EQ(s->clientWidth, 318);
    EXPECT_EQ(s->labelTop, 5);
    EXPECT_EQ(s->panelHeight, 45);
    // The label's height is that of its text wrapped at its width.
    TFont font;
    // Measured with a default TFont, so this expects the label to use the default font.
    EXPECT_EQ(s->labelHeight, CurrentUIBackend().MeasureText_impl(s->label, font, s->labelWidth).cy);
    EXPECT_EQ(s->clientHeight, s->labelTop + s->labelHeight + s->panelHeight);
  }
  // Four more lines at least: the message's own three and its wrap.
  EXPECT_GE(several.clientHeight, empty.clientHeight + 4 * TFont().PixelHeight());
}

// Only Enter and the Yes button give true; Esc, the close box and Later all give false.
TEST_F(Dialogs, PromptAnswersYesOnlyForEnterAndYes) {
  struct Case {
    Act act;
    bool result;
  } cases[] = {{Act::Enter, true},     {Act::ClickFirst, true}, {Act::Escape, false},
               {Act::CloseBox, false}, {Act::ClickSecond, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ActName(c.act));
    PromptSeen seen;
    EXPECT_EQ(RunPrompt("news", c.act, seen), c.result);
    // Kept above every ordinary window: made top-most and raised there.
    EXPECT_TRUE(seen.exTopMost);
    EXPECT_TRUE(seen.topMost);
    // Closed means gone: the variable at once, the form from the loop.
    EXPECT_EQ(auAutoUpgraderUpgradeMessageForm, nullptr);
    // Asserted, so a prompt left alive stops the loop instead of disturbing the next case.
    ASSERT_TRUE(RunUntil([&] { return !FormAlive(seen.form); }, 2000));
  }
}

// --- Password dialog ---------------------------------------------------------

struct PasswordSeen {
  std::string caption, label, userLab, passLab, ok, cancel, user, pass;
  char passwordChar = 0;
  int labelWidth = 0, labelHeight = 0, clientWidth = 0, clientHeight = 0;
  TForm* form = nullptr;
};

// Snapshots the dialog, then lets the user callback act on it. It also checks that the global is
// reset by the time ShowPasswordDialog returns.
bool RunPassword(TauAutoUpgrader* up, const std::function<void(TauAutoUpgraderPasswordForm&)>& user,
                 PasswordSeen& seen) {
  SetHeadlessResponder({nullptr, [&](TForm& f) {
                          auto& form = dynamic_cast<TauAutoUpgraderPasswordForm&>(f);
                          seen.form = &form;
                          seen.caption = form.Caption();
                          seen.label = form.Label1->Caption();
                          seen.userLab = form.UsernameLab->Caption();
                          seen.passLab = form.PasswordLab->Caption();
                          seen.ok = form.OKBtn->Caption();
                          seen.cancel = form.CancelBtn->Caption();
                          seen.user = form.UsernameEdit->Text();
                          seen.pass = form.PasswordEdit->Text();
                          // The character the password edit shows in place of each typed one.
                          seen.passwordChar = form.PasswordEdit->PasswordChar();
                          seen.labelWidth = form.Label1->Width();
                          seen.labelHeight = form.Label1->Height();
                          seen.clientWidth = form.ClientWidth();
                          seen.clientHeight = form.ClientHeight();
                          // Runs after the snapshot, so user and pass hold what the dialog offered
                          // before any typing.
                          user(form);
                        }});
  Watchdog dog(5000, [] {
    if (auAutoUpgraderPasswordForm) auAutoUpgraderPasswordForm->SetModalResult(mrAbort);
  });
  // Blocks in the dialog's modal loop, like ShowUpgradeMessage.
  bool ok = ShowPasswordDialog(up);
  EXPECT_FALSE(dog.Fired()) << "the password dialog never ended";
  EXPECT_EQ(auAutoUpgraderPasswordForm, nullptr);
  return ok;
}

// The file name is the last part of the URL's path, e.g. ".../download/Qorv.exe" gives "Qorv.exe".
// The stored user name is offered, but the stored password "earlier secret" is not: the password
// field starts empty.
TEST_F(Dialogs, PasswordDialogNamesTheFileAndOffersTheCurrentUserName) {
  struct Case {
    Lang lang;
    const char* url;
    const char* label;
    const char* caption;
    const char* userLab;
    const char* passLab;
    const char* ok;
    const char* cancel;
  } cases[] = {
      {Lang::wlEnglish, "http://portal.example/download/Qorv.exe",
       "Access to remote file \"Qorv.exe\" is password protected.\n\nPlease enter your username and password "
       "(received after registration) to continue software upgrade.",
       "Enter password", "User Name", "Password", "&OK", "&Cancel"},
      {Lang::wlGerman, "http://portal.example/data.bin",
       "Der Zugriff auf die entfernte Datei \"data.bin\" ist kennwortgeschützt.\n\nBitte geben Sie Ihren "
       "Benutzernamen und Ihr Kennwort (nach der Registrierung erhalten) ein, um die Aktualisierung fortzusetzen.",
       "Kennwort eingeben", "Benutzername", "Kennwort", "&OK", "&Abbrechen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ApplyCatalogueLanguage(c.lang);
    TauAutoUpgrader* up = Upgrader();
    up->URL = c.url;
    up->HTTPUsername = "alice";
    up->HTTPPassword = "earlier secret";
    PasswordSeen seen;
    // Cancelled, so nothing the case sets is stored back.
    RunPassword(up, [](TauAutoUpgraderPasswordForm& f) { f.CancelBtn->Click(); }, seen);
    EXPECT_EQ(seen.label, c.label);
    EXPECT_EQ(seen.caption, c.caption);
    EXPECT_EQ(seen.userLab, c.userLab);
    EXPECT_EQ(seen.passLab, c.passLab);
    EXPECT_EQ(seen.ok, c.ok);
    EXPECT_EQ(seen.cancel, c.cancel);
    EXPECT_EQ(seen.user, "alice");
    EXPECT_EQ(seen.pass, "");
    EXPECT_EQ(seen.passwordChar, '*');
  }
}

// Worked numbers: the client stays 297 wide and the label 297 − 45 − 18 = 234. The height is 5 +
// label + 98, so a file name of 120 letters, which wraps onto more lines, makes only the height
// grow.
TEST_F(Dialogs, PasswordDialogWidthStaysAndALongerNameMakesItTaller) {
  TauAutoUpgrader* up = Upgrader();
  PasswordSeen shortName, longName;
  up->URL = "http://portal.example/a.exe";
  RunPassword(up, [](TauAutoUpgraderPasswordForm& f) { f.CancelBtn->Click(); }, shortName);
  up->URL = "http://portal.example/" + std::string(120, 'n') + ".exe";
  RunPassword(up, [](TauAutoUpgraderPasswordForm& f) { f.CancelBtn->Click(); }, longName);
  for (const PasswordSeen* s : {&shortName, &longName}) {
    EXPECT_EQ(s->labelWidth, 297 - 45 - 18);
    EXPECT_EQ(s->clientWidth, 297);
    TFont font;
    EXPECT_EQ(s->labelHeight, CurrentUIBackend().MeasureText_impl(s->label, font, s->labelWidth).cy);
    EXPECT_EQ(s->clientHeight, 5 + s->labelHeight + 98);
  }
  EXPECT_GT(longName.clientHeight, shortName.clientHeight);
}

// OK and Enter store whatever was typed, even two empty strings. Later, Esc and the close box
// leave the stored "alice" and "old" untouched.
TEST_F(Dialogs, PasswordDialogStoresTheLoginOnlyOnOk) {
  struct Case {
    Act act;
    const char* user;  // typed over the offered name
    const char* pass;
    bool result;
    const char* storedUser;
    const char* storedPass;
  } cases[] = {
      {Act::ClickFirst, "bob", "s3cret", true, "bob", "s3cret"},
      {Act::Enter, "carol", "pw", true, "carol", "pw"},
      {Act::ClickFirst, "", "", true, "", ""},
      {Act::ClickSecond, "bob", "s3cret", false, "alice", "old"},
      {Act::Escape, "bob", "s3cret", false, "alice", "old"},
      {Act::CloseBox, "bob", "s3cret", false, "alice", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ActName(c.act)) + " " + c.user);
    TauAutoUpgrader* up = Upgrader();
    up->URL = "http://portal.example/Qorv.exe";
    up->HTTPUsername = "alice";
    up->HTTPPassword = "old";
    PasswordSeen seen;
    bool result = RunPassword(up,
                              [&](TauAutoUpgraderPasswordForm& f) {
                                // The offered name is cleared first so the typed name replaces it
                                // instead of being appended to it.
                                f.UsernameEdit->SetText("");
                                // Typed key by key, so the edits' own key handling fills them.
                                for (const char* k = c.user; *k; ++k) f.UsernameEdit->TypeKey(*k);
                                for (const char* k = c.pass; *k; ++k) f.PasswordEdit->TypeKey(*k);
                                // OK plays the first button and Cancel the second.
                                Perform(f, c.act, f.OKBtn, f.CancelBtn);
                              },
                              seen);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(up->HTTPUsername, c.storedUser);
    EXPECT_EQ(up->HTTPPassword, c.storedPass);
    ASSERT_TRUE(RunUntil([&] { return !FormAlive(seen.form); }, 2000));
  }
}

// --- Download wizard ---------------------------------------------------------

TEST_F(Dialogs, WizardOpensWithTheCataloguesTexts) {
  struct Case {
    Lang lang;
    const char* caption;
    const char* title;
    const char* current;
    const char* all;
    const char* from;
    const char* time;
    const char* finish;
    const char* cancel;
  } cases[] = {
      {Lang::wlEnglish, "Application update wizard", "Downloading files...", " Current file ", " All files ",
       "Downloading file from", "Preparing. . .", "&Next >", "&Cancel"},
      {Lang::wlGerman, "Upgrade Anwendungsassistent", "Dateien werden heruntergeladen...", " Aktuelle Datei ",
       " Alle Dateien ", "Datei wird heruntergeladen von", "Vorbereitung...", "&Weiter >", "&Abbrechen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    ApplyCatalogueLanguage(c.lang);
    ShowUpgradeWizard(Upgrader());
    TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Visible());
    EXPECT_FALSE(w->Modal());
    EXPECT_EQ(w->Upgrader, Upgrader());
    EXPECT_EQ(w->Caption(), c.caption);
    EXPECT_EQ(w->WizardTitle->Caption(), c.title);
    EXPECT_EQ(w->LCurrentFile->Caption(), c.current);
    EXPECT_EQ(w->LAllFiles->Caption(), c.all);
    EXPECT_EQ(w->LDownloadingFileFrom->Caption(), c.from);
    EXPECT_EQ(w->LEstimatedTime->Caption(), c.time);
    EXPECT_EQ(w->FinishBtn->Caption(), c.finish);
    EXPECT_FALSE(w->FinishBtn->Enabled());
    EXPECT_EQ(w->CancelBtn->Caption(), c.cancel);
    EXPECT_TRUE(w->CancelBtn->Enabled());
    EXPECT_EQ(w->ClientWidth(), 463);
    EXPECT_EQ(w->ClientHeight(), 281);
    // Deleted directly; the expectation after it shows that destroying the form resets the global.
    delete w;
    EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
  }
}

// Worked numbers: hiding the file's location moves each line in the group up by 30 (44 to 14, 60
// to 30, 76 to 46, bar 96 to 66). The group starts 10 lower (34 to 44) and is 30 shorter (125 to
// 95).
TEST_F(Dialogs, WizardSettingsShapeTheWindow) {
  struct Case {
    bool hide;
    bool stayOnTop;
    int fileSize, rate, time, bar, groupTop, groupHeight;
  } cases[] = {
      {false, true, 44, 60, 76, 96, 34, 125},
      {true, true, 14, 30, 46, 66, 44, 95},
      {true, false, 14, 30, 46, 66, 44, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hide ? "hidden location" : "location shown") + (c.stayOnTop ? ", on top" : ""));
    Upgrader()->Wizard()->HideFileLocation = c.hide;
    Upgrader()->Wizard()->StayOnTop = c.stayOnTop;
    // A second opening of the same wizard moves nothing again.
    ShowUpgradeWizard(Upgrader());
    ShowUpgradeWizard(Upgrader());
    // The second call reuses the open wizard rather than creating another.
    EXPECT_EQ(CountForms("TauAutoUpgraderWizardForm"), 1);
    TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->FileURL->Visible(), !c.hide);
    EXPECT_EQ(w->LDownloadingFileFrom->Visible(), !c.hide);
    EXPECT_EQ(w->LFileSize->Top(), c.fileSize);
    EXPECT_EQ(w->LTransferRate->Top(), c.rate);
    EXPECT_EQ(w->LEstimatedTime->Top(), c.time);
    EXPECT_EQ(w->ProgressCurrentFile->Top(), c.bar);
    EXPECT_EQ(w->LCurrentFile->Top(), c.groupTop);
    EXPECT_EQ(w->LCurrentFile->Height(), c.groupHeight);
    EXPECT_EQ(w->StayOnTop(), c.stayOnTop);
    // Frees the form and resets the global, so the next case opens a fresh wizard with its new
    // settings.
    FreeAndNil(auAutoUpgraderWizardForm);
    EXPECT_FALSE(FormAlive(w));
  }
}

// The default picture is 118 by 218 and drawn at that size. A picture from the setting, whatever
// its size, is stretched to the same 118 by 218 place.
TEST_F(Dialogs, WizardSidePictureIsTheStoredOneUnlessTheSettingHoldsOne) {
  ShowUpgradeWizard(Upgrader());
  TImage* image = auAutoUpgraderWizardForm->Image1;
  ASSERT_FALSE(image->Picture()->Empty());
  EXPECT_EQ(image->Picture()->Width(), 118);
  EXPECT_EQ(image->Picture()->Height(), 218);
  EXPECT_TRUE(image->Stretch());
  EXPECT_EQ(image->Width(), 118);
  EXPECT_EQ(image->Height(), 218);
  // The stored picture's teal field.
  EXPECT_EQ(image->Picture()->Graphic()->pixels().Pixel(2, 100), 0x008080U);
  FreeAndNil(auAutoUpgraderWizardForm);

  TBitmap own;
  TPixels px;
  px.Width = 4;
  px.Height = 8;
  // 4 × 8 pixels at three bytes each: 96 bytes, all zero.
  px.RGB.assign(4 * 8 * 3, 0);
  // Sets the first byte of every three to 0xFF, so each pixel reads back as 0xFF0000.
  for (std::size_t i = 0; i < px.RGB.size(); i += 3) px.RGB[i] = 0xFF;
  own.SetPixels(px);
  TPicture picture;
  picture.SetGraphic(&own);
  // Set before the next opening, because the wizard takes its picture when it is shown.
  Upgrader()->Wizard()->SetPic118x218(&picture);
  ShowUpgradeWizard(Upgrader());
  image = auAutoUpgraderWizardForm->Image1;
  EXPECT_EQ(image->Picture()->Width(), 4);
  EXPECT_EQ(image->Picture()->Height(), 8);
  EXPECT_EQ(image->Picture()->Graphic()->pixels().Pixel(1, 1), 0xFF0000U);
  // Stretched over the same place.
  EXPECT_EQ(image->DestRect().Width(), 118);
  EXPECT_EQ(image->DestRect().Height(), 218);
}

TEST_F(Dialogs, WizardUrlFieldIgnoresTyping) {
  ShowUpgradeWizard(Upgrader());
  TEdit* url = auAutoUpgraderWizardForm->FileURL;
  url->SetText("http://portal.example/Qorv.exe");
  // TypeKey returning 0 means the field consumed the key; printable keys and backspace alike leave
  // the text as it was.
  for (char k : {'x', ' ', '/', static_cast<char>(VK_BACK)}) EXPECT_EQ(url->TypeKey(k), 0);
  EXPECT_EQ(url->Text(), "http://portal.example/Qorv.exe");
}

// Every close request asks first. Only Yes closes the wizard, calls OnAborted once and sets
// Aborted. No keeps the page as it was, down to the URL and the bar.
TEST_F(Dialogs, WizardCloseRequestsAskFirstAndAbortOnlyOnYes) {
  enum Trigger { CloseBox, CancelButton, EscapeKey, EnterKey };
  struct Case {
    Trigger trigger;
    int answer;
    bool closed;
  } cases[] = {
      {CloseBox, IDNO, false},    {CloseBox, IDYES, true},  {CancelButton, IDNO, false},
      {CancelButton, IDYES, true}, {EscapeKey, IDNO, false}, {EnterKey, IDYES, true},
  };
  for (const Case& c : cases) {
    // The trigger is printed as its enum number.
    SCOPED_TRACE(std::to_string(c.trigger) + (c.answer == IDYES ? " yes" : " no"));
    ClearHeadlessLog();
    aborted_ = 0;
    // Reset because the component is shared by all cases.
    Upgrader()->Aborted = false;
    ShowUpgradeWizard(Upgrader());
    TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
    w->FileURL->SetText("http://portal.example/Qorv.exe");
    // Set so the No cases can show that the page kept its state.
    w->ProgressCurrentFile->SetPosition(40);
    // This time the responder answers message boxes, with the case's answer.
    SetHeadlessResponder({[&](const MessageBoxRequest&) { return c.answer; }, nullptr});
    switch (c.trigger) {
      case CloseBox: w->Perform(WM_SYSCOMMAND, SC_CLOSE, 0); break;
      case CancelButton: w->CancelBtn->Click(); break;
      case EscapeKey: EXPECT_TRUE(w->DialogKey(VK_ESCAPE)); break;
      case EnterKey: EXPECT_TRUE(w->DialogKey(VK_RETURN)); break;
    }
    // The buttons and keys post the request; the loop delivers it.
    ASSERT_TRUE(RunUntil([&] { return !Boxes().empty(); }, 2000));
    std::vector<HeadlessLogEntry> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1U);
    // Text and caption come from the catalogue and the application title.
    EXPECT_EQ(boxes[0].Text, "The update is not completed.\nWould you like to abort upgrading?");
    EXPECT_EQ(boxes[0].Caption, "Qorv");
    // The flags are compared as a raw value.
    EXPECT_EQ(boxes[0].Flags, 0x24U);
    if (c.closed) {
      // The global is reset at once, while the form itself goes from the loop.
      EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
      EXPECT_EQ(aborted_, 1);
      EXPECT_TRUE(Upgrader()->Aborted);
      ASSERT_TRUE(RunUntil([&] { return !FormAlive(w); }, 2000));
    } else {
      ASSERT_EQ(auAutoUpgraderWizardForm, w);
      EXPECT_TRUE(w->Visible());
      EXPECT_EQ(w->FileURL->Text(), "http://portal.example/Qorv.exe");
      EXPECT_EQ(w->ProgressCurrentFile->Position(), 40);
      EXPECT_EQ(aborted_, 0);
      EXPECT_FALSE(Upgrader()->Aborted);
      // Freed here because No left it open.
      FreeAndNil(auAutoUpgraderWizardForm);
    }
    // Cleared so no answer carries over to the next case.
    SetHeadlessResponder({});
  }
}

// The closing page swaps both groups for AfterNote, 319 wide and taller than before. Next becomes
// a focused, enabled OK and Cancel is disabled, which is why Esc is no longer handled.
TEST_F(Dialogs, WizardFinishedPageClosesWithOkAndEndsTheComponentsWait) {
  Application->SetTitle("Qorv");
  ShowUpgradeWizard(Upgrader());
  TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
  int noteHeightBefore = w->AfterNote->Height();
  w->ShowUpgradeCompleted();
  EXPECT_EQ(w->WizardTitle->Caption(), "Upgrade completed!");
  EXPECT_EQ(w->AfterNote->Caption(),
            "The update of Qorv has been successfully completed.\n\nPress the OK button to restart program.");
  EXPECT_EQ(w->AfterNote->Width(), 319);
  EXPECT_GT(w->AfterNote->Height(), noteHeightBefore);
  EXPECT_FALSE(w->LCurrentFile->Visible());
  EXPECT_FALSE(w->LAllFiles->Visible());
  EXPECT_TRUE(w->AfterNote->Visible());
  EXPECT_FALSE(w->CancelBtn->Enabled());
  EXPECT_TRUE(w->FinishBtn->Enabled());
  EXPECT_EQ(w->FinishBtn->Caption(), "&OK");
  EXPECT_TRUE(w->FinishBtn->Focused());
  // Esc finds no enabled cancel button now.
  EXPECT_FALSE(w->DialogKey(VK_ESCAPE));

  // The component waits for the wizard as the session's end does; Enter on
  // the focused OK ends the wait without any question.
  PostToMainLoop([] {
    if (auAutoUpgraderWizardForm) auAutoUpgraderWizardForm->DialogKey(VK_RETURN);
  });
  // Sets the signal itself after 5000 ms, so a wizard that never closes fails the test instead of
  // hanging it.
  Watchdog dog(5000, [this] { SetSignal(Upgrader()->WaitSignal); });
  WaitForSignal(Upgrader()->WaitSignal, 0, true);
  EXPECT_FALSE(dog.Fired()) << "closing the wizard did not end the wait";
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
  // Closing with OK asks nothing and aborts nothing.
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(aborted_, 0);
  ASSERT_TRUE(RunUntil([&] { return !FormAlive(w); }, 2000));
}

// On the closing page the close box still asks. Yes then aborts and ends the component's wait.
TEST_F(Dialogs, WizardFinishedPageCloseBoxWithYesAbortsAndEndsTheWait) {
  ShowUpgradeWizard(Upgrader());
  auAutoUpgraderWizardForm->ShowUpgradeCompleted();
  SetHeadlessResponder({[](const MessageBoxRequest&) { return IDYES; }, nullptr});
  PostToMainLoop([] {
    if (auAutoUpgraderWizardForm) auAutoUpgraderWizardForm->Perform(WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  Watchdog dog(5000, [this] { SetSignal(Upgrader()->WaitSignal); });
  WaitForSignal(Upgrader()->WaitSignal, 0, true);
  EXPECT_FALSE(dog.Fired());
  // Exactly one question was asked.
  EXPECT_EQ(Boxes().size(), 1U);
  EXPECT_EQ(aborted_, 1);
  EXPECT_TRUE(Upgrader()->Aborted);
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
}

TEST_F(Dialogs, WizardFreedDirectlyLeavesNothingBehind) {
  // Freed by the component with a close request still queued: the request
  // finds no window and nothing asks.
  ShowUpgradeWizard(Upgrader());
  TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
  // The click only posts a close request; the form is still open after it.
  w->CancelBtn->Click();
  // Frees the wizard at once, while the request is still queued.
  Upgrader()->StopTransfer();
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
  EXPECT_FALSE(FormAlive(w));
  // Delivers the queued request, which finds no window, so no question appears.
  Application->ProcessMessages();
  EXPECT_TRUE(Boxes().empty());

  // Freed while its close question is up (the question's loop delivered the
  // component's stop): the late Yes aborts nothing.
  ShowUpgradeWizard(Upgrader());
  w = auAutoUpgraderWizardForm;
  // Stops the transfer from inside the question's loop and only then answers Yes. aborted_ staying
  // 0 shows the late Yes is dropped.
  SetHeadlessResponder({[this](const MessageBoxRequest&) {
                          Upgrader()->StopTransfer();
                          return IDYES;
                        },
                        nullptr});
  w->Perform(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(Boxes().size(), 1U);
  EXPECT_FALSE(FormAlive(w));
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
  EXPECT_EQ(aborted_, 0);

  // Freeing the component frees the wizard it serves.
  ShowUpgradeWizard(Upgrader());
  w = auAutoUpgraderWizardForm;
  // FreeAndNil also resets upgrader_, so TearDown frees nothing twice.
  FreeAndNil(upgrader_);
  EXPECT_FALSE(FormAlive(w));
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
}

}  // namespace
