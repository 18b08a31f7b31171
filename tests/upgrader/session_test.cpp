// The upgrade session: every announced file downloaded next to a stand-in
// program as a pending file, against nginx and the scripted fault server on
// loopback, with the wizard and the message boxes of the headless backend
// answered as a user would.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages/Messages.h"
#include "platform/system/Files.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderPassword.h"
#include "upgrader/auAutoUpgraderWizard.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::FolderNames;
using qorv::upgradertest::Poller;
using qorv::upgradertest::ReadAll;
using qorv::upgradertest::WizardFinished;

// Registering the headless environment at static initialization puts it in place before the first
// test, so forms and boxes have their backend.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// A repeating run of 23 values starting at seed; different seeds give files that cannot be
// mistaken for one another.
std::string Bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  return s;
}

// Fixture for sessions against nginx and the fault server, with messages enabled for lost files,
// lost connections and password requests; the handlers record the session as short event strings.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(faults.ok()) << faults.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    // Responder and log from an earlier test must not answer or show up here.
    SetHeadlessResponder({});
    ClearHeadlessLog();
    program = fs::path(folder.path()) / "Qorv";
    std::ofstream(program, std::ios::binary) << Bytes(3000, 'p');
    Application->SetExeName(program.string());
    // The applier's place, which a session checks before it starts.
    UpgraderPath = (fs::path(applierFolder.path()) / "Upgrader3.exe").string();
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->ShowMessages = TauAutoUpgraderShowMessages{mLostFile, mConnLost, mPasswordRequest};
    up->OnFileStart = TAUFileStartEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t size,
                                                        const TDateTime&, bool&) {
      events.push_back("start " + fs::path(url).filename().string() + " " + std::to_string(size));
    });
    // For each progress step it records the file index, file and total percent, and the attributes
    // of the file being written.
    up->OnProgress = TAUProgressEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t,
                                                      std::int32_t, std::int32_t, std::int32_t, std::uint8_t percent,
                                                      std::uint8_t total, float) {
      progress.push_back({up->FileIndex, percent, total});
      attributesWhileIncomplete.push_back(GetFileAttributes(up->CurrentFile.c_str()));
      // A prefix test: "progress X" is added only when the last event is not already one for the
      // same file, so each file contributes one entry however many steps it has.
      if (events.empty() || events.back().rfind("progress " + fs::path(url).filename().string(), 0) != 0)
        events.push_back("progress " + fs::path(url).filename().string());
    });
    up->OnFileDone = TAUFileDoneEvent(nullptr, [this](TObject*, const std::string& name) {
      events.push_back("done " + fs::path(name).filename().string());
    });
    up->OnLostFile = TAULostFileEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t code, bool&) {
      events.push_back("lost " + fs::path(url).filename().string() + " " + std::to_string(code));
    });
    up->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("aborted"); });
    up->OnConnLost = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("connlost"); });
    up->OnUpgradeFailed = TAUUpgradeFailedEvent(nullptr, [this](TObject*, TauUpgradeFailure, const std::string&) {
      events.push_back("failed");
    });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      events.push_back("end");
      restart = false;  // the test's program is no launcher to restart
    });
  }
  void TearDown() override {
    SetHeadlessResponder({});
    if (up != nullptr) up->Free();
    // The wizard form may close only on a later pass of the loop; waiting up to 1000 ms keeps it
    // from reaching the next test.
    RunUntil([] { return auAutoUpgraderWizardForm == nullptr; }, 1000);
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  // Creates any subfolders, so names such as x/same.dat can be served.
  void Serve(const std::string& name, const std::string& content) {
    const fs::path p = fs::path(root.path()) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + name; }

  // Publishes an information file announcing 1.0.0.7 with URLs, starts the
  // check and runs the loop until the session has ended one way or another.
  void RunSession(const std::vector<std::string>& urls, unsigned ms = 15000) {
    // One #version line and #url1 to #urlN lines, each ending in CRLF.
    std::string info = "#version=1.0.0.7\r\n";
    for (std::size_t i = 0; i < urls.size(); ++i) info += "#url" + std::to_string(i + 1) + "=" + urls[i] + "\r\n";
    Serve("Version.inf", info);
    up->InfoFileURL = Url("Version.inf");
    up->CheckUpdate(false);
    // connlost and failed end a session too, unlike the rollout fixture's set.
    const bool ended = RunUntil(
        [&] {
          for (const auto& e : events)
            if (e == "end" || e == "aborted" || e == "connlost" || e == "failed") return true;
          return false;
        },
        ms);
    ASSERT_TRUE(ended) << "the session did not end";
    RunUntil([&] { return !up->Running(); }, 2000);
  }

  // Where the session leaves the pending copy of name: beside the program, with .uTMP appended.
  std::string Pending(const std::string& name) const { return (fs::path(folder.path()) / (name + ".uTMP")).string(); }
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

  qorv::testing::TempDir root;
  qorv::testing::TempDir folder;
  qorv::testing::NginxProcess nginx{root.path()};
  qorv::testing::ServerProcess faults;
  fs::path program;
  // Put back when the test ends.
  qorv::upgradertest::ProgramPlace place;
  qorv::testing::TempDir applierFolder;
  TauAutoUpgrader* up = nullptr;
  std::vector<std::string> events;
  struct Progress {
    int index;
    int percent;
    int total;
  };
  std::vector<Progress> progress;
  std::vector<DWORD> attributesWhileIncomplete;
};

// With three files, half of the second gives a total of 49 rather than 50, the third file complete
// gives exactly 100, and a single file passes its percent through; 3725 seconds is 1 hour, 2
// minutes and 5 seconds, written h:mm:ss.
TEST(ProgressFigures, TotalPercentsAndTimeLeft) {
  ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
  EXPECT_EQ(TotalPercentsDone(3, 1, 50), 49);
  EXPECT_EQ(TotalPercentsDone(3, 2, 100), 100);
  EXPECT_EQ(TotalPercentsDone(1, 0, 37), 37);
  EXPECT_EQ(TimeLeftText(3725), "Estimated time left: 1:02:05");
  EXPECT_EQ(TimeLeftText(59), "Estimated time left: 0:00:59");
}

TEST_F(SessionTest, ThreeFilesArriveAsPendingFilesWithTheServersTimes) {
  Serve("a.dat", Bytes(8192, 'a'));
  Serve("b.dat", Bytes(8192, 'b'));
  Serve("Qorv.exe", Bytes(8192, 'q'));
  // nginx gives each file's modification time as Last-Modified.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
  const auto even = std::chrono::time_point_cast<std::chrono::seconds>(stamp);
  fs::last_write_time(fs::path(root.path()) / "b.dat", fs::file_time_type(even.time_since_epoch() -
                                                                          even.time_since_epoch() % std::chrono::seconds(2)));
  // A 4096-byte buffer splits each 8192-byte file into at least two steps, so half of every file
  // is reported.
  up->SetTransferBufferSize(4096);
  up->Wizard()->Enabled = false;
  RunSession({Url("a.dat"), Url("b.dat"), Url("Qorv.exe")});

  EXPECT_EQ(events, (std::vector<std::string>{"start a.dat 8192", "progress a.dat", "done a.dat.uTMP",
                                              "start b.dat 8192", "progress b.dat", "done b.dat.uTMP",
                                              "start Qorv.exe 8192", "progress Qorv.exe", "done Qorv.exe.uTMP",
                                              "end"}));
  EXPECT_EQ(ReadAll(Pending("a.dat")), Bytes(8192, 'a'));
  EXPECT_EQ(ReadAll(Pending("Qorv.exe")), Bytes(8192, 'q'));
  EXPECT_EQ(GetFileAttributes(Pending("b.dat").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  // Every file still being written was both hidden and temporary.
  for (DWORD a : attributesWhileIncomplete) {
    EXPECT_NE(a & FILE_ATTRIBUTE_HIDDEN, 0U);
    EXPECT_NE(a & FILE_ATTRIBUTE_TEMPORARY, 0U);
  }
  // The pending file takes the server's Last-Modified as its modification time.
  EXPECT_EQ(fs::last_write_time(Pending("b.dat")), fs::last_write_time(fs::path(root.path()) / "b.dat"));
  bool sawHalfOfTheSecond = false;
  for (const auto& p : progress)
    if (p.index == 1 && p.percent == 50) {
      sawHalfOfTheSecond = true;
      // Half of the second of three files gives 49, matching TotalPercentsDone(3, 1, 50).
      EXPECT_EQ(p.total, 49);
    }
  EXPECT_TRUE(sawHalfOfTheSecond);
  EXPECT_TRUE(up->Finished);
  EXPECT_EQ(progress.back().total, 100);
}

TEST_F(SessionTest, AMissingFileIsSkippedOrAbortsTheSession) {
  Serve("a.dat", Bytes(100, 'a'));
  Serve("Qorv.exe", Bytes(100, 'q'));
  up->Wizard()->Enabled = false;
  std::vector<MessageBoxRequest> boxes;
  // Captured by reference, so later parts of the test change the answer the same responder gives.
  int answer = IDYES;
  SetHeadlessResponder({[&](const MessageBoxRequest& box) {
                          boxes.push_back(box);
                          return answer;
                        },
                        {}});
  RunSession({Url("a.dat"), Url("missing.dat"), Url("Qorv.exe")});
  EXPECT_TRUE(Has("lost missing.dat 404"));
  EXPECT_TRUE(Has("end"));
  EXPECT_TRUE(fs::exists(Pending("a.dat")));
  EXPECT_TRUE(fs::exists(Pending("Qorv.exe")));
  EXPECT_FALSE(fs::exists(Pending("missing.dat")));
  // Exactly one box for the missing file, captioned with the HTTP status and worded by catalogue
  // entry 28 with the file name.
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].Caption, "Error #404");
  EXPECT_EQ(boxes[0].Text, FormatCatalogueText(28, {std::string("missing.dat")}));
  EXPECT_EQ(boxes[0].Flags, 0x1034U);

  // The last file missing and skipped goes straight to the end.
  events.clear();
  // Skipping a missing last file leads straight to end, with no file left to fetch.
  RunSession({Url("a.dat"), Url("missing.dat")});
  EXPECT_EQ(events.back(), "end");

  // No: the session aborts and every pending file goes.
  events.clear();
  answer = IDNO;
  RunSession({Url("a.dat"), Url("missing.dat"), Url("Qorv.exe")});
  EXPECT_EQ(events.back(), "aborted");
  EXPECT_FALSE(Has("end"));
  EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"Qorv"});
}

// With no question to ask and no handler to answer, a missing file aborts at once, and no box is
// shown.
TEST_F(SessionTest, AMissingFileWithoutQuestionOrHandlerAborts) {
  Serve("a.dat", Bytes(100, 'a'));
  up->Wizard()->Enabled = false;
  up->ShowMessages = TauAutoUpgraderShowMessages{};
  up->OnLostFile.Clear();
  RunSession({Url("a.dat"), Url("missing.dat")});
  EXPECT_EQ(events.back(), "aborted");
  EXPECT_TRUE(HeadlessLog().empty());
  EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"Qorv"});
}

TEST_F(SessionTest, AProtectedFileAsksForTheLoginAndArrivesWithIt) {
  Serve("private/Qorv.exe", Bytes(500, 'q'));
  up->Wizard()->Enabled = false;
  // The configured username is shown in the dialog; whatever the user types replaces it.
  up->HTTPUsername = "someone";
  std::string shownUser, shownText;
  // The responder answers the password dialog as a user would, after recording what it showed.
  SetHeadlessResponder({{}, [&](TForm& form) {
                          auto* dialog = dynamic_cast<TauAutoUpgraderPasswordForm*>(&form);
                          ASSERT_NE(dialog, nullptr);
                          shownUser = dialog->UsernameEdit->Text();
                          shownText = dialog->Label1->Caption();
                          dialog->UsernameEdit->SetText("user");
                          dialog->PasswordEdit->SetText("secret");
                          dialog->OKBtn->Click();
                        }});
  RunSession({Url("private/Qorv.exe")});
  EXPECT_TRUE(Has("end"));
  EXPECT_EQ(shownUser, "someone");
  EXPECT_NE(shownText.find("\"Qorv.exe\""), std::string::npos) << shownText;
  EXPECT_EQ(ReadAll(Pending("Qorv.exe")), Bytes(500, 'q'));
  EXPECT_EQ(up->HTTPUsername, "user");

  // Cancel aborts.
  events.clear();
  up->HTTPUsername.clear();
  up->HTTPPassword.clear();
  // Cancelling the dialog aborts the session, and nothing of the protected file remains.
  SetHeadlessResponder({{}, [](TForm& form) { form.SetModalResult(mrCancel); }});
  RunSession({Url("private/Qorv.exe")});
  EXPECT_EQ(events.back(), "aborted");
  EXPECT_FALSE(fs::exists(Pending("Qorv.exe")));
}

TEST_F(SessionTest, ACutConnectionStopsTheSessionAndKeepsThePendingFiles) {
  Serve("a.dat", Bytes(100, 'a'));
  ClearHeadlessLog();
  // The fault server breaks the second transfer partway; the pending file takes the URL's last
  // segment, 5000, as its name.
  RunSession({Url("a.dat"), faults.url("/cut/100000/5000")});
  EXPECT_EQ(events.back(), "connlost");
  EXPECT_FALSE(Has("aborted"));
  EXPECT_FALSE(up->Aborted);
  // The wizard stays enabled in this test, so its absence afterwards shows that the component
  // closed it.
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);  // the component closed it
  EXPECT_TRUE(fs::exists(Pending("a.dat")));
  EXPECT_TRUE(fs::exists(Pending("5000")));  // the partial one stays too
  const auto log = HeadlessLog();
  ASSERT_FALSE(log.empty());
  // The last box shown is catalogue entry 30.
  EXPECT_EQ(log.back().Text, GetCatalogueText(30));
}

TEST_F(SessionTest, TheSizeTestSkipsEqualDataFilesButNeverTheProgram) {
  Serve("data.dat", Bytes(3000, 'd'));
  Serve("Qorv.exe", Bytes(3000, 'q'));  // the same size as the running stand-in
  std::ofstream(fs::path(folder.path()) / "data.dat", std::ios::binary) << Bytes(3000, 'x');
  up->Wizard()->Enabled = false;
  // A data file is skipped when its local size equals the announced size, but the program file is
  // always fetched.
  up->MiscFilesUpgrade = mfuOnlyIfSizeDifferent;
  struct Row {
    std::vector<std::string> urls;
    bool dataDownloaded;
  };
  // Rows: program plus a same-size data file, where data is skipped; a lone URL, where no size
  // test applies; and a source that sends no length, where nothing can be compared.
  const std::vector<Row> rows = {
      {{Url("Qorv.exe"), Url("data.dat")}, false},
      {{Url("data.dat")}, true},                                  // one URL: no test
      {{Url("Qorv.exe"), faults.url("/nolength/3000")}, true},  // no size: no test
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.urls.back());
    events.clear();
    // Pending files from the previous row are removed; names of five characters or fewer are
    // skipped before the suffix is taken.
    for (const auto& name : FolderNames(folder.path()))
      if (name.size() > 5 && name.substr(name.size() - 5) == ".uTMP") fs::remove(fs::path(folder.path()) / name);
    if (r.urls.back().find("nolength") != std::string::npos)
      std::ofstream(fs::path(folder.path()) / "3000", std::ios::binary) << Bytes(3000, 'x');
    RunSession(r.urls);
    EXPECT_EQ(events.back(), "end");
    const std::string data = fs::path(r.urls.back()).filename().string();
    EXPECT_EQ(fs::exists(Pending(data)), r.dataDownloaded);
    EXPECT_EQ(Has("done " + data + ".uTMP"), r.dataDownloaded);
    if (r.urls.size() > 1) {
      EXPECT_TRUE(fs::exists(Pending("Qorv.exe")));
    }
  }
}

TEST_F(SessionTest, TheWizardAsksBeforeItClosesAndEndsWithItsFinishedPage) {
  Serve("a.dat", Bytes(100, 'a'));
  // With a 1024-byte buffer, three megabytes take long enough to press Cancel during the transfer.
  Serve("big.dat", Bytes(3000000, 'b'));
  up->SetTransferBufferSize(1024);
  std::vector<std::string> questions;
  int answer = IDNO;
  SetHeadlessResponder({[&](const MessageBoxRequest& box) {
                          questions.push_back(box.Text);
                          return answer;
                        },
                        {}});
  // Cancel while downloading, answered No: the download goes on; then the
  // finished page's OK lets the session end.
  bool asked = false, clicked = false;
  // Clicks Cancel once the wizard exists and progress has started; the question is answered No, so
  // the download goes on.
  Poller cancel([&] {
    if (auAutoUpgraderWizardForm == nullptr || progress.empty()) return false;
    auAutoUpgraderWizardForm->CancelBtn->Click();
    asked = true;
    return true;
  });
  // When the finished page shows, Finish must be enabled; clicking it lets the session reach end.
  Poller ok([&] {
    if (!WizardFinished()) return false;
    EXPECT_TRUE(auAutoUpgraderWizardForm->FinishBtn->Enabled());
    auAutoUpgraderWizardForm->FinishBtn->Click();
    clicked = true;
    return true;
  });
  RunSession({Url("a.dat"), Url("big.dat")});
  EXPECT_TRUE(asked);
  EXPECT_TRUE(clicked);
  ASSERT_EQ(questions.size(), 1U);
  // Only one question was asked, catalogue entry 27.
  EXPECT_EQ(questions[0], GetCatalogueText(27));
  EXPECT_EQ(events.back(), "end");
  EXPECT_TRUE(fs::exists(Pending("big.dat")));
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);

  // The finished page's close box, answered Yes: aborted, nothing restarts.
  events.clear();
  answer = IDYES;
  // Closing the finished page through its system menu, answered Yes, aborts instead of finishing
  // and removes the pending file.
  Poller close([&] {
    if (!WizardFinished()) return false;
    PostMessage(auAutoUpgraderWizardForm->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  });
  RunSession({Url("a.dat")});
  EXPECT_EQ(events.back(), "aborted");
  EXPECT_FALSE(Has("end"));
  EXPECT_FALSE(up->Finished);
  EXPECT_FALSE(fs::exists(Pending("a.dat")));
}

TEST_F(SessionTest, WithoutTheWizardTheEndFollowsTheLastFileAndMayKeepThePendingFiles) {
  Serve("a.dat", Bytes(100, 'a'));
  up->Wizard()->Enabled = false;
  RunSession({Url("a.dat")});
  EXPECT_EQ(events, (std::vector<std::string>{"start a.dat 100", "progress a.dat", "done a.dat.uTMP", "end"}));
  EXPECT_TRUE(up->Finished);
  EXPECT_TRUE(fs::exists(Pending("a.dat")));  // the handler declined the restart
  // No wizard and no box, so the headless log stays empty.
  EXPECT_TRUE(HeadlessLog().empty());        // no wizard shown
}

// Names from the server never leave the program's folder, never go through
// a link placed there, and never overwrite a file of the same session.
TEST_F(SessionTest, UnsafeNamesAreLostFilesAndNothingIsWrittenOutside) {
  Serve("a.dat", Bytes(100, 'a'));
  Serve("x/same.dat", Bytes(100, '1'));
  Serve("y/same.dat", Bytes(100, '2'));
  up->Wizard()->Enabled = false;
  SetHeadlessResponder({[](const MessageBoxRequest&) { return IDYES; }, {}});
  // The program lives one level down, so that the test owns the folder
  // around it and can see that nothing lands there.
  const fs::path app = fs::path(folder.path()) / "app";
  fs::create_directories(app);
  fs::copy_file(program, app / "Qorv");
  Application->SetExeName((app / "Qorv").string());
  const auto pending = [&](const std::string& name) { return (app / (name + ".uTMP")).string(); };
  const fs::path outside = fs::path(root.path()) / "outside.txt";
  std::ofstream(outside) << "untouched";
  // A link already sits at a.dat's pending path and points outside; the session must replace it
  // rather than write through it.
  fs::create_symlink(outside, pending("a.dat"));
  const auto before = FolderNames(folder.path());
  // x/.., x/. and dir/ have no usable file name and count as the three bad names; the second
  // same.dat repeats a name already taken in this session.
  RunSession({Url("x/.."), Url("x/."), Url("dir/"), Url("a.dat"), Url("x/same.dat"), Url("y/same.dat")});
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find(std::to_string(kLostFileBadName)) != std::string::npos; }),
            3);
  EXPECT_TRUE(Has("lost same.dat " + std::to_string(kLostFileDuplicateName)));
  EXPECT_EQ(ReadAll(outside), "untouched");
  EXPECT_FALSE(fs::is_symlink(pending("a.dat")));
  EXPECT_EQ(ReadAll(pending("a.dat")), Bytes(100, 'a'));
  EXPECT_EQ(ReadAll(pending("same.dat")), Bytes(100, '1'));
  // Only the program and the two accepted pending files are in app.
  EXPECT_EQ(FolderNames(app), (std::vector<std::string>{"Qorv", "a.dat.uTMP", "same.dat.uTMP"}));
  EXPECT_EQ(FolderNames(folder.path()), before);
}

TEST_F(SessionTest, AFolderThatCannotTakeTheFilesEndsTheSessionWithAMessage) {
  Serve("a.dat", Bytes(100, 'a'));
  // /proc takes no new files, whoever asks.
  Application->SetExeName("/proc/Qorv");
  RunSession({Url("a.dat")});
  EXPECT_EQ(events.back(), "failed");
  EXPECT_EQ(up->LastFailure, ufFolderNotWritable);
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
  EXPECT_FALSE(Has("start a.dat 100"));
  const auto log = HeadlessLog();
  bool told = false;
  for (const auto& e : log)
    if (e.What == HeadlessLogEntry::MessageBoxShown && e.Text == FormatCatalogueText(31, {std::string("/proc/")}))
      told = true;
  EXPECT_TRUE(told);
}

// A file the disk cannot take (here: beyond the process's file size limit,
// as a full disk refuses it) ends the session as one that cannot store its
// files, not as a lost connection, and keeps what is complete.
TEST_F(SessionTest, AFileTheDiskRefusesEndsTheSessionKeepingCompleteFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: no per-process file size limit to make the disk refuse a file";
#else
  Serve("a.dat", Bytes(1000, 'a'));
  Serve("big.dat", Bytes(200000, 'b'));
  up->Wizard()->Enabled = false;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 50000 bytes holds a.dat's 1000 but not big.dat's 200000.
  small.rlim_cur = 50000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  RunSession({Url("a.dat"), Url("big.dat")});
  // The limit and signal are put back before any check, so a failed expectation cannot leave later
  // tests limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(events.back(), "failed");
  EXPECT_FALSE(Has("connlost"));
  // A refused write is reported as ufCannotWriteFile rather than as a lost connection, and the
  // complete a.dat stays.
  EXPECT_EQ(up->LastFailure, ufCannotWriteFile);
  EXPECT_EQ(ReadAll(Pending("a.dat")), Bytes(1000, 'a'));
  bool told = false;
  for (const auto& e : HeadlessLog())
    if (e.What == HeadlessLogEntry::MessageBoxShown && e.Text.find("big.dat.uTMP") != std::string::npos) told = true;
  EXPECT_TRUE(told);
#endif
}

}  // namespace
