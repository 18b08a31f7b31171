// The upgrade component up to the start of a session: the information file
// and the version decisions, the stored settings, the check against real
// HTTP servers on loopback, the messages of a failed check, and the
// automatic check's timer. Dialogs answer through the headless responder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/core/FormStream.h"
#include "platform/core/Streams.h"
#include "platform/system/Registry.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;

namespace {

// Registered during static initialisation, so gtest sets up the headless environment before any
// test in this file runs; the pointer is kept only so that the call is made.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// Returns a new stream that the caller owns and must Free, as Process does; empty text writes
// nothing and gives an empty stream.
TMemoryStream* StreamOf(const std::string& text) {
  auto* s = new TMemoryStream;
  if (!text.empty()) s->WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  // Rewinds past the write so that the reader starts at the first byte, not at the end.
  s->SetPosition(0);
  return s;
}

// Copies a string list into a vector so that EXPECT_EQ can compare whole lists and print both on a
// mismatch.
std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

// What the events of one component told, in order.
struct Record {
  // Names pushed by the handlers that Hook installs, in the order they fired; tests clear it
  // between steps.
  std::vector<std::string> events;
  std::string beginMessage;
  // Stays -1 until the first OnBeginUpgrade; like beginMessage, each later begin overwrites it and
  // nothing resets it.
  int beginMethod = -1;
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  int Count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }
};

class AutoUpgraderTest : public ::testing::Test {
protected:
  // English texts let the tests compare message boxes against catalogue strings; the wizard is
  // disabled, so a found update reaches OnBeginUpgrade without it.
  void SetUp() override {
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    Application->SetTitle("Qorv");
    SetHeadlessResponder({});
    ClearHeadlessLog();
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->Wizard()->Enabled = false;
    Hook(up);
  }
  // Frees the component before clearing the responder and the test registry that
  // SetDialUpConnected fills; the language goes back to automatic for later suites.
  void TearDown() override {
    if (up != nullptr) up->Free();
    SetHeadlessResponder({});
    ClearTestRegistry();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  void Hook(TauAutoUpgrader* u) {
    // Each handler appends its fixed name; the names are string literals, so the captured pointer
    // stays valid for the component's life.
    auto note = [this](const char* name) { return TNotifyEvent(nullptr, [this, name](TObject*) { rec.events.push_back(name); }); };
    u->OnNoUpdateAvailable = note("NoUpdate");
    u->OnNoInfoFile = note("NoInfoFile");
    u->OnConnLost = note("ConnLost");
    u->OnLaterUpgrade = note("Later");
    u->OnAborted = note("Aborted");
    u->OnHostUnreachable = TAUHostUnreachableEvent(
        nullptr, [this](TObject*, const std::string&, const std::string&) { rec.events.push_back("HostUnreachable"); });
    u->OnBeginUpgrade = TAUBeginUpgradeEvent(
        nullptr, [this](TObject*, const std::string& msg, TacUpgradeMethod method, TStringList*, bool& can) {
          rec.events.push_back("Begin");
          rec.beginMessage = msg;
          rec.beginMethod = method;
          // A declined begin is what ADeclinedBeginMakesTheCheckFalse relies on to make
          // CheckUpdate return false.
          if (declineBegin) can = false;
        });
  }

  // Reads Text as the information file of a check that only reports.
  void Process(const std::string& text) {
    // CheckOnly is set only around the read and put back to false, so a later CheckUpdate in the
    // same test starts from the usual state; the stream is freed here.
    up->CheckOnly = true;
    TMemoryStream* s = StreamOf(text);
    up->ProcessInfoFile(s);
    s->Free();
    up->CheckOnly = false;
  }

  // Only message-box entries of the headless log, counted since the last ClearHeadlessLog.
  std::vector<std::string> MessageBoxes() const {
    std::vector<std::string> out;
    for (const auto& e : HeadlessLog())
      if (e.What == HeadlessLogEntry::MessageBoxShown) out.push_back(e.Text);
    return out;
  }

  TauAutoUpgrader* up = nullptr;
  Record rec;
  bool declineBegin = false;
};

// --- The information file ---------------------------------------------------------

TEST_F(AutoUpgraderTest, InformationFilesGiveTheirListVersionMethodAndMessage) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<std::string> urls;
    bool available;
    int method;
    std::string message;
  };
  const std::string v7 = "#version=1.0.0.7\r\n";
  // All rows run through the same component, each replacing the last result; the NUL row passes
  // its length, 32, so both embedded NULs stay in the text instead of ending the literal.
  const std::vector<Row> rows = {
      {"keys in capitals keep their values' case", "#VERSION=1.0.0.7\r\n#URL1=http://H/Qorv.EXE\r\n",
       {"http://H/Qorv.EXE"}, true, 0, ""},
      {"url, url1 and url2 give url and url2", v7 + "#url=A\n#url1=B\n#url2=C\n", {"A", "C"}, true, 0, ""},
      {"url1, url2 and url4 stop at the gap", v7 + "#url1=A\n#url2=B\n#url4=D\n", {"A", "B"}, true, 0, ""},
      {"url and url0 then url3", v7 + "#url0=Z\n#url3=C\n#url=A\n#url1=X\n", {"A", "Z", "C"}, true, 0, ""},
      {"a value ends at CR LF, a blank stays", "#version=1.0.0.7\r\n#url1=A B\r\n", {"A B"}, true, 0, ""},
      {"a braced message across lines", v7 + "#url1=A\n#message={line one\nline two}\n", {"A"}, true, 0,
       "line one\nline two"},
      {"a message without its brace runs to the end", v7 + "#url1=A\n#message={open\nend", {"A"}, true, 0,
       "open\nend"},
      {"method 2 redirects", v7 + "#url1=A\n#method=2\n", {"A"}, true, 2, ""},
      {"method 12 is a setup", v7 + "#url1=A\n#method=12\n", {"A"}, true, 1, ""},
      {"method x is a self-upgrade", v7 + "#url1=A\n#method=x\n", {"A"}, true, 0, ""},
      {"no version is no update", "#url1=A\n", {"A"}, false, 0, ""},
      {"no URL is no update", v7, {}, false, 0, ""},
      {"the same version is no update", "#version=1.0.0.6\n#url1=A\n", {"A"}, false, 0, ""},
      {"the first entry wins", v7 + "#url1=A\n#url1=B\n#version=9\n", {"A"}, true, 0, ""},
      {"an empty value is absent", v7 + "#url1=\n#url2=B\n", {}, false, 0, ""},
      {"a NUL ends a value", std::string("#version=1.0.0.7\0tail\n#url1=A\0B\n", 32), {"A"}, true, 0, ""},
      // The version runs on to the line's end and is compared as a whole.
      {"entries anywhere in a line", "junk #version=1.0.0.7 #url1=A\n", {"A"}, true, 0, ""},
      {"url1 is not #url1", v7 + "xurl1=A\n", {}, false, 0, ""},
      {"nothing", "", {}, false, 0, ""},
      {"no value at the end", v7 + "#url1=", {}, false, 0, ""},
  };
  // beginMessage and beginMethod keep the previous row's values, so they are compared only where
  // an update is available and a begin has just overwritten them.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Process(r.file);
    EXPECT_EQ(Lines(*up->DownloadList), r.urls);
    EXPECT_EQ(up->UpdateAvailable, r.available);
    if (r.available) {
      EXPECT_EQ(up->InfoUpgradeMethod, r.method);
      EXPECT_EQ(rec.beginMessage, r.message);
      EXPECT_EQ(rec.beginMethod, r.method);
    }
  }
}

// The key matches regardless of case ("Date" for "date"); a value runs to the line's end, not to
// the next '#'. Asked for braces, "{a}b}" yields "a", and the unbraced first message in the last
// case is passed over for "y".
TEST_F(AutoUpgraderTest, GetInfoValueReadsOneEntryByTheRules) {
  const std::string text = "#Date=09/16/2015 x\r\n#message={a}b}#MESSAGE=plain\n#update=no";
  EXPECT_EQ(TauAutoUpgrader::GetInfoValue(text, "date", false), "09/16/2015 x");
  EXPECT_EQ(TauAutoUpgrader::GetInfoValue(text, "message", true), "a");
  EXPECT_EQ(TauAutoUpgrader::GetInfoValue(text, "message", false), "{a}b}#MESSAGE=plain");
  EXPECT_EQ(TauAutoUpgrader::GetInfoValue("#update=x", "date", false), "");
  EXPECT_EQ(TauAutoUpgrader::GetInfoValue("#message=x#message={y}", "message", true), "y");
}

// A hostile file of many entries, each running to the end, is read in one
// pass and bounded: neither the time nor the memory grows with the square.
TEST_F(AutoUpgraderTest, AHostileFileOfManyEntriesEndsBounded) {
  // Empty-valued entries "#url1=#url2=..." fill the file to just under kMaxInfoFileSize, so each
  // value runs on through all the following entries.
  std::string file = "#version=1.0.0.7";
  for (int i = 1; file.size() < kMaxInfoFileSize - 32; ++i) file += "#url" + std::to_string(i) + "=";
  Process(file);
  EXPECT_FALSE(up->UpdateAvailable);  // every value runs too long to be a URL
  std::string many = "#version=1.0.0.7\n";
  // 5000 entries, of which the list keeps the first 1000 in order: Strings(999) is "u1000".
  for (int i = 1; i <= 5000; ++i) many += "#url" + std::to_string(i) + "=u" + std::to_string(i) + "\n";
  Process(many);
  EXPECT_TRUE(up->UpdateAvailable);
  EXPECT_EQ(up->DownloadList->Count(), 1000);
  EXPECT_EQ(up->DownloadList->Strings(999), "u1000");
}

TEST_F(AutoUpgraderTest, VersionDecisionsByNumberAndByDate) {
  struct Row {
    TauAutoUpgraderVersionControl control;
    std::string own;
    std::string file;
    bool newer;
  };
  // Computed once: a file without a date counts as today, so own date today against no date is not
  // newer, while 09/15/2015 against no date is.
  const std::string today = FormatVersionDate(Date());
  const std::vector<Row> rows = {
      {byNumber, "1.0.0.6", "#version=1.0.0.7", true},   {byNumber, "1.0.0.6", "#version=1.0.0.6", false},
      {byNumber, "1.0.0.6", "#version=1.0.0.5", false},  {byNumber, "1.0.0.6", "#version=1.0.0.10", true},
      {byNumber, "1.0.0.6", "#version=1.0.0.7 ", true},  // not a clean number: the whole strings
      {byNumber, "1.0.0.6", "#version=0x10", false},     {byNumber, "1.0.0.6", "", false},
      {byDate, "09/15/2015", "#date=9/16/2015", true},   {byDate, "09/15/2015", "#date=09/15/2015", false},
      {byDate, "09/15/2015", "#date=09/14/2015", false}, {byDate, "09/15/2015", "", true},  // no date is today
      {byDate, "09/15/2015", "#date=13/40/2015", true},  {byDate, today, "", false},
      {byDate, "garbage", "#date=01/01/2000", false},  // an unreadable own date is today
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.own + " against " + r.file);
    // The field not under control gets a fixed value, and Process adds a url1 entry, so only the
    // version line decides each row.
    up->VersionControl = r.control;
    up->VersionNumber = r.control == byNumber ? r.own : "";
    up->VersionDate = r.control == byDate ? r.own : "01/01/1990";
    Process(r.file + "\n#url1=A\n");
    EXPECT_EQ(up->IsNewerVersion(), r.newer);
  }
}

// Dates are padded to two-digit month and day and four-digit year (987 gives "0987"). A one-digit
// month parses, and every unreadable input, including Feb 30 and trailing characters, gives today.
TEST(VersionDates, AreMonthDayYearWhateverTheLocale) {
  EXPECT_EQ(FormatVersionDate(EncodeDate(2015, 9, 15)), "09/15/2015");
  EXPECT_EQ(FormatVersionDate(EncodeDate(987, 1, 2)), "01/02/0987");
  EXPECT_EQ(ParseVersionDate("9/16/2015"), EncodeDate(2015, 9, 16));
  for (const char* bad : {"", "09-15-2015", "09/15", "02/30/2015", "a/b/c", "09/15/2015x"})
    EXPECT_EQ(ParseVersionDate(bad), Date()) << bad;
}

// --- Stored settings ---------------------------------------------------------------

// The component as a form stores it: inside its owner's description.
std::string WriteForm(TComponent* c) {
  // The holder gives the component an owner to be written inside; it is removed again before the
  // holder is freed, so that the caller keeps it.
  auto* holder = new TComponent(nullptr);
  holder->SetName("Holder");
  holder->InsertComponent(c);
  const std::string text = WriteComponentToText(*holder);
  holder->RemoveComponent(c);
  holder->Free();
  return text;
}

// A fresh component writes InfoFileURL, VersionDate (today) and VersionDateAutoSet, but none of
// RestartParams, ShowMessages or HTTPUsername.
TEST_F(AutoUpgraderTest, ANewComponentStoresItsAlwaysStoredSettingsOnly) {
  up->SetName("Up");
  const std::string text = WriteForm(up);
  EXPECT_NE(text.find("InfoFileURL = 'http://'"), std::string::npos) << text;
  EXPECT_NE(text.find("VersionDate = '" + FormatVersionDate(Date()) + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("VersionDateAutoSet = True"), std::string::npos) << text;
  EXPECT_EQ(text.find("RestartParams"), std::string::npos) << text;
  EXPECT_EQ(text.find("ShowMessages"), std::string::npos) << text;
  EXPECT_EQ(text.find("HTTPUsername"), std::string::npos) << text;
}

TEST_F(AutoUpgraderTest, SettingsRoundTripThroughTheFormDescription) {
  // Registration lets ReadComponentFromText create a TauAutoUpgrader from the class name in the
  // text.
  RegisterClass(TauAutoUpgrader::StaticClassInfo());
  up->SetName("Up");
  // An empty value reads back as one blank, and that blank is stored as ' '.
  up->SetRestartParams("");
  EXPECT_EQ(up->RestartParams(), " ");
  up->VersionDate = "01/02/2003";
  up->VersionNumber = "2.0";
  up->ShowMessages = {mLostFile, mNoInfoFile};
  up->MiscFilesUpgrade = mfuOnlyIfSizeDifferent;
  up->SetThreadPriority(tpHighest);
  up->AutoCheckDelay = 1;
  up->InfoFile()->Files()->Add("http://h/Qorv.exe");
  up->Wizard()->HideFileLocation = true;
  up->Wizard()->SetLanguage(TauAutoUpgraderLanguage::wlGerman);
  up->HTTPUsername = "u";
  const std::string text = WriteForm(up);
  EXPECT_NE(text.find("RestartParams = ' '"), std::string::npos) << text;
  EXPECT_NE(text.find("ShowMessages = [mLostFile, mNoInfoFile]"), std::string::npos) << text;

  // A fresh holder reads the text back; it must own exactly the one component, of this class.
  auto* holder = new TComponent(nullptr);
  ReadComponentFromText(text, *holder);
  ASSERT_EQ(holder->ComponentCount(), 1);
  auto* copy = dynamic_cast<TauAutoUpgrader*>(holder->Components(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->RestartParams(), " ");
  EXPECT_EQ(copy->VersionDate, "01/02/2003");  // kept although VersionDateAutoSet is true
  EXPECT_TRUE(copy->VersionDateAutoSet());
  EXPECT_EQ(copy->VersionNumber, "2.0");
  EXPECT_EQ(copy->ShowMessages, (TauAutoUpgraderShowMessages{mLostFile, mNoInfoFile}));
  EXPECT_EQ(copy->ShowMessages.Bits(), 0x18U);
  EXPECT_EQ(copy->MiscFilesUpgrade, mfuOnlyIfSizeDifferent);
  EXPECT_EQ(copy->ThreadPriority(), tpHighest);
  EXPECT_EQ(copy->AutoCheckDelay, 1);
  EXPECT_EQ(Lines(*copy->InfoFile()->Files()), std::vector<std::string>{"http://h/Qorv.exe"});
  EXPECT_TRUE(copy->Wizard()->HideFileLocation);
  EXPECT_EQ(copy->Wizard()->Language(), TauAutoUpgraderLanguage::wlGerman);
  EXPECT_EQ(copy->HTTPUsername, "u");  // through the login record, not as a property
  holder->Free();

  // A non-blank value is not written at all, unlike the single blank above.
  up->SetRestartParams("/afterupgrade");
  EXPECT_EQ(WriteForm(up).find("RestartParams"), std::string::npos);
}

// --- The check against real servers ------------------------------------------------

class CheckTest : public AutoUpgraderTest {
protected:
  // A server that did not start stops the test here, before any row needs it.
  void SetUp() override {
    AutoUpgraderTest::SetUp();
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(faults.ok()) << faults.error();
  }
  void Publish(const std::string& name, const std::string& text) {
    std::ofstream(std::filesystem::path(root.path()) / name, std::ios::binary) << text;
  }
  std::string Url(const std::string& name) { return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + name; }
  // The dial-up state the online test reads first: connected or not.
  static void SetDialUpConnected(bool connected) {
    // One four-byte binary value; the length is passed so that the embedded NULs are kept.
    SetTestRegistry({{"HKLM\\System\\CurrentControlSet\\Services\\RemoteAccess", "Remote Connection", REG_BINARY,
                      std::string(connected ? "\x01\0\0\0" : "\x00\0\0\0", 4)}});
  }

  qorv::testing::TempDir root;
  qorv::testing::NginxProcess nginx{root.path()};
  qorv::testing::ServerProcess faults;
};

TEST_F(CheckTest, CheckOnlyReportsTheLastHandledFile) {
  Publish("new.inf", "#version=1.0.0.7\n#url1=" + Url("Qorv.exe") + "\n");
  Publish("same.inf", "#version=1.0.0.6\n#url1=" + Url("Qorv.exe") + "\n");
  struct Row {
    std::string url;
    bool expected;
    const char* event;
  };
  // A failed fetch leaves the previous result.
  const std::vector<Row> rows = {
      {Url("new.inf"), true, "Begin"},
      {faults.url("/status/404"), true, "NoInfoFile"},
      {"http://127.0.0.1:1/Version.inf", true, "HostUnreachable"},
      {faults.url("/cut/1000/10"), true, "ConnLost"},
      {Url("same.inf"), false, "NoUpdate"},
      {faults.url("/status/500"), false, "NoInfoFile"},
  };
  // A check that hangs terminates the application after 30 s instead of blocking the run; Fired is
  // checked at the end.
  qorv::platform::testing::Watchdog dog(30000, [] { Application->Terminate(); });
  // The order matters: the 404 comes after new.inf and still returns true; the 500 comes after
  // same.inf and returns false, showing that a failed fetch keeps the previous result.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    rec.events.clear();
    up->InfoFileURL = r.url;
    EXPECT_EQ(up->CheckUpdate(true), r.expected);
    EXPECT_EQ(rec.events, std::vector<std::string>{r.event});
    // CheckUpdate(true) leaves CheckOnly false again once it returns.
    EXPECT_FALSE(up->CheckOnly);
  }
  EXPECT_FALSE(dog.Fired());
  EXPECT_TRUE(MessageBoxes().size() == 1);  // the connection-lost message of the default settings
  EXPECT_FALSE(rec.Has("Later"));
}

TEST_F(CheckTest, ADeclinedBeginMakesTheCheckFalse) {
  Publish("new.inf", "#version=1.0.0.7\n#url1=" + Url("Qorv.exe") + "\n");
  up->InfoFileURL = Url("new.inf");
  declineBegin = true;
  EXPECT_FALSE(up->CheckUpdate(true));
  EXPECT_EQ(rec.events, std::vector<std::string>{"Begin"});  // no OnLaterUpgrade for a check that only reports

  // Without CheckOnly the declined upgrade fires OnLaterUpgrade.
  rec.events.clear();
  // The declined upgrade still returns false, but OnLaterUpgrade only comes later through the
  // loop, hence RunUntil.
  EXPECT_FALSE(up->CheckUpdate(false));
  ASSERT_TRUE(RunUntil([&] { return rec.Has("Later"); }, 10000));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"Begin", "Later"}));
}

TEST_F(CheckTest, ASecondCheckWhileOneRunsStartsNothing) {
  // The slow answer keeps the first check running, so the second returns false at once without
  // starting a fetch of its own.
  up->InfoFileURL = faults.url("/slow/400");
  EXPECT_FALSE(up->CheckUpdate(false));
  EXPECT_TRUE(up->Running());
  up->InfoFileURL = faults.url("/status/404");
  EXPECT_FALSE(up->CheckUpdate(true));  // returns at once, nothing started
  ASSERT_TRUE(RunUntil([&] { return !rec.events.empty(); }, 10000));
  EXPECT_EQ(rec.events, std::vector<std::string>{"NoUpdate"});  // the slow answer, not a 404
}

TEST_F(CheckTest, AnOversizedInformationFileIsAMissingOne) {
  // Both oversized answers of the fault server end the same way: false and a single NoInfoFile, as
  // if the file were missing.
  for (const std::string path : {"/ok/2000000", "/nolength/2000000"}) {
    SCOPED_TRACE(path);
    rec.events.clear();
    up->InfoFileURL = faults.url(path);
    EXPECT_FALSE(up->CheckUpdate(true));
    EXPECT_EQ(rec.events, std::vector<std::string>{"NoInfoFile"});
  }
}

TEST_F(CheckTest, MessagesOfAFailedCheckFollowShowMessages) {
  Publish("same.inf", "#version=1.0.0.6\n#url1=A\n");
  struct Row {
    std::string url;
    TauAutoUpgraderShowMessage element;
    std::string text;
    unsigned flags;
  };
  const std::vector<Row> rows = {
      {faults.url("/status/404"), mNoInfoFile, GetCatalogueText(25), 0x10},
      {"http://127.0.0.1:1/Version.inf", mHostUnreachable,
       FormatCatalogueText(26, {std::string("'http://127.0.0.1'")}), 0x10},
      {faults.url("/cut/1000/10"), mConnLost, GetCatalogueText(30), 0x10},
      {Url("same.inf"), mNoUpdateAvailable, GetCatalogueText(24), 0x40},
  };
  // Each row runs twice: with ShowMessages empty no box appears; with only its element set exactly
  // one box appears, with the catalogue text, the wizard's caption and the row's flags.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    up->InfoFileURL = r.url;
    up->ShowMessages = TauAutoUpgraderShowMessages{};
    ClearHeadlessLog();
    up->CheckUpdate(true);
    EXPECT_TRUE(MessageBoxes().empty());
    up->ShowMessages = TauAutoUpgraderShowMessages{r.element};
    ClearHeadlessLog();
    up->CheckUpdate(true);
    const auto log = HeadlessLog();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].Text, r.text);
    EXPECT_EQ(log[0].Caption, "Application update wizard");
    EXPECT_EQ(log[0].Flags, r.flags);
  }
}

TEST_F(CheckTest, MethodTwoOpensTheFirstURLAndAnEmptiedListFiresLater) {
  Publish("redirect.inf", "#version=1.0.0.7\n#method=2\n#url1=" + Url("page.html") + "\n");
  up->InfoFileURL = Url("redirect.inf");
  bool empty = false;
  // This handler replaces Hook's, so "Begin" is not recorded; Later comes from Hook's
  // OnLaterUpgrade.
  up->OnBeginUpgrade = TAUBeginUpgradeEvent(nullptr, [&](TObject*, const std::string&, TacUpgradeMethod, TStringList* files, bool&) {
    if (empty) files->Clear();
  });
  // Set before the check so that the handler empties the list: the list stays empty,
  // UpdateAvailable stays true, and Later fires.
  empty = true;
  up->CheckUpdate(false);
  ASSERT_TRUE(RunUntil([&] { return rec.Has("Later"); }, 10000));
  EXPECT_EQ(up->DownloadList->Count(), 0);
  EXPECT_TRUE(up->UpdateAvailable);
}

// --- The automatic check -------------------------------------------------------------

TEST_F(CheckTest, TheTimerChecksOnceAndNeverWithoutADelay) {
  Publish("same.inf", "#version=1.0.0.6\n#url1=A\n");
  up->InfoFileURL = Url("same.inf");
  up->ShowMessages = TauAutoUpgraderShowMessages{mNoUpdateAvailable};
  SetDialUpConnected(true);
  // With a delay of 0, switching the automatic check on starts nothing within 300 ms.
  up->AutoCheckDelay = 0;
  up->SetAutoCheck(true);
  EXPECT_FALSE(RunUntil([&] { return !rec.events.empty(); }, 300));

  // Switched off before the delay changes, then on again, so that the new delay takes effect.
  up->SetAutoCheck(false);
  up->AutoCheckDelay = 30;
  up->SetAutoCheck(true);
  ASSERT_TRUE(RunUntil([&] { return rec.Has("NoUpdate"); }, 10000));
  EXPECT_TRUE(up->AutoChecked);
  EXPECT_TRUE(MessageBoxes().empty());  // never for a timer-driven check
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(rec.Count("NoUpdate"), 1);  // once only
}

TEST_F(CheckTest, OfflineKeepsTheTimerTickingAndUnreachableRearmsIt) {
  up->InfoFileURL = "http://127.0.0.1:1/Version.inf";
  up->ShowMessages = TauAutoUpgraderShowMessages{mHostUnreachable};
  // While the dial-up value says disconnected, no check starts and AutoChecked stays false.
  SetDialUpConnected(false);
  up->AutoCheckDelay = 20;
  up->SetAutoCheck(true);
  EXPECT_FALSE(RunUntil([&] { return !rec.events.empty(); }, 200));
  EXPECT_FALSE(up->AutoChecked);
  // Online now: the ticking timer starts the check; an unreachable host
  // re-arms it, silently, so the check comes again.
  SetDialUpConnected(true);
  // Two HostUnreachable events show that the timer was re-armed after the first; no box appears
  // although mHostUnreachable is set.
  ASSERT_TRUE(RunUntil([&] { return rec.Count("HostUnreachable") >= 2; }, 10000));
  EXPECT_TRUE(MessageBoxes().empty());
  // Destroying the component with the timer armed kills it: the loop runs
  // on past the delay without a tick reaching a freed component.
  const HWND window = up->WindowHandle;
  up->Free();
  // Cleared so that TearDown does not free the component a second time.
  up = nullptr;
  EXPECT_FALSE(IsWindow(window));
  RunUntil([] { return false; }, 100);
}

}  // namespace
