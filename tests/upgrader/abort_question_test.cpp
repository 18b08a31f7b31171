// A session against a hostile server and an impatient user, with the
// wizard and the message boxes of the headless backend answered as a user
// would: the last block arriving while the wizard's close question is open,
// a check right after a cancel, a worker thread that cannot be made,
// nothing after OnAborted, and local files in the download list.
//
// The fault server's /pause/<n>/<m>/<ms> sends m of n bytes, pauses, and
// sends the rest: the pause holds a file's last block back until the test
// has done what it must (opened the question, aborted) meanwhile.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <glib.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/messages/Messages.h"
#include "platform/system/Files.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "support/auUtils.h"
#include "tests/servers/ServerProcess.h"
#include "tests/transfer/TransferTestSupport.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderWizard.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
using qorv::platform::testing::Watchdog;
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::FolderNames;
using qorv::upgradertest::Poller;
using qorv::upgradertest::WizardFinished;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

class HostileSession : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(faults.ok()) << faults.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    SetHeadlessResponder({});
    ClearHeadlessLog();
    program = fs::path(folder.path()) / "Qorv";
    std::ofstream(program, std::ios::binary) << std::string(3000, 'p');
    place.Set(program.string(), (fs::path(applierFolder.path()) / "Upgrader3.exe").string());
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->ShowMessages = TauAutoUpgraderShowMessages{mLostFile, mConnLost, mPasswordRequest};
    up->OnBeginUpgrade = TAUBeginUpgradeEvent(nullptr, [this](TObject*, const std::string&, TacUpgradeMethod,
                                                              TStringList*, bool&) {
      events.push_back("begin");
      if (onBegin) onBegin();
    });
    up->OnFileStart = TAUFileStartEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t,
                                                        const TDateTime&, bool&) {
      events.push_back("start " + fs::path(url).filename().string());
    });
    up->OnProgress = TAUProgressEvent(nullptr, [this](TObject*, const std::string&, std::int32_t, std::int32_t read,
                                                      std::int32_t, std::int32_t, std::uint8_t, std::uint8_t, float) {
      bytesRead = read;
      if (events.empty() || events.back() != "progress") events.push_back("progress");
    });
    up->OnFileDone = TAUFileDoneEvent(nullptr, [this](TObject*, const std::string& name) {
      events.push_back("done " + fs::path(name).filename().string());
    });
    up->OnLostFile = TAULostFileEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t code, bool&) {
      events.push_back("lost " + fs::path(url).filename().string() + " " + std::to_string(code));
    });
    up->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("aborted"); });
    up->OnConnLost = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("connlost"); });
    up->OnNoInfoFile = TNotifyEvent(nullptr, [this](TObject*) { events.push_back("noinfo " + up->InfoRefusal()); });
    up->OnUpgradeFailed = TAUUpgradeFailedEvent(
        nullptr, [this](TObject*, TauUpgradeFailure reason, const std::string&) {
          events.push_back("failed " + std::to_string(static_cast<int>(reason)));
          if (onFailed) onFailed();
        });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      events.push_back("end");
      restart = false;  // the test's program is no launcher to restart
    });
  }
  void TearDown() override {
    SetHeadlessResponder({});
    if (up != nullptr) up->Free();
    RunUntil([] { return auAutoUpgraderWizardForm == nullptr; }, 1000);
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + name;
  }
  void Serve(const std::string& name, const std::string& content) {
    const fs::path p = fs::path(root.path()) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Publishes an information file announcing 1.0.0.7 with the URLs.
  void Publish(const std::vector<std::string>& urls) {
    std::string info = "#version=1.0.0.7\r\n";
    for (std::size_t i = 0; i < urls.size(); ++i) info += "#url" + std::to_string(i + 1) + "=" + urls[i] + "\r\n";
    Serve("Version.inf", info);
    up->InfoFileURL = Url("Version.inf");
  }
  bool Ended() const {
    for (const auto& e : events)
      if (e == "end" || e == "aborted" || e == "connlost" || e.rfind("failed", 0) == 0) return true;
    return false;
  }
  // Starts the check and runs the loop until the session has ended.
  void RunSession(const std::vector<std::string>& urls, unsigned ms = 20000) {
    Publish(urls);
    up->CheckUpdate(false);
    ASSERT_TRUE(RunUntil([&] { return Ended(); }, ms)) << "the session did not end";
    RunUntil([&] { return !up->Busy(); }, 5000);
  }
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  std::vector<std::string> After(const std::string& e) const {
    auto it = std::find(events.begin(), events.end(), e);
    return it == events.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, events.end());
  }
  std::string Pending(const std::string& name) const { return (fs::path(folder.path()) / (name + ".uTMP")).string(); }
  // A file of n bytes whose last (n - m) bytes come ms milliseconds after
  // the first m.
  std::string Paused(int n, int m, int ms, const std::string& name) const {
    return faults.url("/pause/" + std::to_string(n) + "/" + std::to_string(m) + "/" + std::to_string(ms) + "/" + name);
  }

  qorv::testing::TempDir root;
  qorv::testing::TempDir folder;
  qorv::testing::TempDir applierFolder;
  qorv::testing::NginxProcess nginx{root.path()};
  qorv::testing::ServerProcess faults;
  qorv::upgradertest::ProgramPlace place;
  fs::path program;
  TauAutoUpgrader* up = nullptr;
  std::vector<std::string> events;
  std::int32_t bytesRead = 0;
  // Whether the download has stood still at At bytes or more for a while:
  // its worker is then inside a read that waits for the paused server, not
  // between two blocks, where a soft abort would end it at once.
  bool StalledAt(std::int32_t At) {
    const auto now = std::chrono::steady_clock::now();
    if (bytesRead != stallBytes_) {
      stallBytes_ = bytesRead;
      stallSince_ = now;
    }
    return bytesRead >= At && now - stallSince_ >= std::chrono::milliseconds(200);
  }
  std::int32_t stallBytes_ = -1;
  std::chrono::steady_clock::time_point stallSince_{};
  std::function<void()> onBegin;
  std::function<void()> onFailed;
};

// --- The last block while the wizard's close question is open ---------------

struct QuestionCase {
  const char* name;
  bool lastFileLost;  // the last file is missing and skipped inside the question
  int answer;         // to the wizard's question
};

class AbortQuestion : public HostileSession, public ::testing::WithParamInterface<QuestionCase> {};

// Cancel is pressed while the first file's last block is held back; the
// block arrives (and, in the lost case, the last file is missing and
// skipped) while the question is open; only then the user answers. The
// question's loop must never hold a wait of the session's, and the answer
// decides: Yes aborts and deletes the pending files, No lets the session
// end with its finished page.
TEST_P(AbortQuestion, TheAnswerDecidesWhateverArrivedWhileTheQuestionWasOpen) {
  const QuestionCase& c = GetParam();
  Serve("b.dat", std::string(100, 'b'));
  std::vector<std::string> urls{Paused(200000, 100000, 1500, "a.dat")};
  if (c.lastFileLost) urls.push_back(Url("missing.dat"));
  bool hung = false, questionAsked = false, arrivedInside = false;
  SetHeadlessResponder({[&](const MessageBoxRequest& box) {
                          if (box.Text != GetCatalogueText(27)) return IDYES;  // skip the missing file
                          questionAsked = true;
                          // The user thinks it over while the rest arrives.
                          const std::string last = c.lastFileLost ? "lost missing.dat 404" : "done a.dat.uTMP";
                          Watchdog dog(8000, [&] {
                            // A wait of the session's runs inside the question:
                            // release it so that the test can report it.
                            hung = true;
                            SetSignal(up->WaitSignal);
                          });
                          arrivedInside = RunUntil([&] { return Has(last); }, 10000);
                          // Time for whatever the end would do inside the question.
                          RunUntil([] { return false; }, 300);
                          return c.answer;
                        },
                        {}});
  Poller cancel([&] {
    if (auAutoUpgraderWizardForm == nullptr || bytesRead < 100000) return false;
    auAutoUpgraderWizardForm->CancelBtn->Click();
    return true;
  });
  Poller ok([&] {
    if (!WizardFinished() || c.answer != IDNO || !questionAsked) return false;
    auAutoUpgraderWizardForm->FinishBtn->Click();
    return true;
  });
  RunSession(urls);
  EXPECT_TRUE(questionAsked);
  EXPECT_TRUE(arrivedInside) << "the rest did not arrive while the question was open";
  EXPECT_FALSE(hung) << "the session's end waited inside the question's loop";
  if (c.answer == IDYES) {
    EXPECT_EQ(events.back(), "aborted");
    EXPECT_FALSE(Has("end"));
    EXPECT_FALSE(up->Finished);
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"Qorv"});
  } else {
    EXPECT_EQ(events.back(), "end");
    EXPECT_FALSE(Has("aborted"));
    EXPECT_TRUE(up->Finished);
    EXPECT_TRUE(fs::exists(Pending("a.dat")));
  }
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
  // Nothing is left to happen: the loop runs on without another event.
  const auto seen = events;
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(events, seen);
}

INSTANTIATE_TEST_SUITE_P(LastBlockOrLostLastFile, AbortQuestion,
                         ::testing::Values(QuestionCase{"LastBlockYes", false, IDYES},
                                           QuestionCase{"LastBlockNo", false, IDNO},
                                           QuestionCase{"LostLastFileYes", true, IDYES},
                                           QuestionCase{"LostLastFileNo", true, IDNO}),
                         [](const ::testing::TestParamInfo<QuestionCase>& p) { return std::string(p.param.name); });

// --- Nothing after OnAborted -------------------------------------------------

// The abort comes while the worker waits for the rest of a file (a soft
// abort lets it finish that read): the block it then holds is no progress
// of an aborted session.
TEST_F(HostileSession, NothingOfAnAbortedSessionFiresAfterOnAborted) {
  up->Wizard()->Enabled = false;
  Poller abort([&] {
    if (bytesRead < 100000) return false;
    up->AbortUpgrade();
    return true;
  });
  RunSession({Paused(200000, 100000, 800, "a.dat")});
  ASSERT_TRUE(Has("aborted"));
  // The worker held a block when the pause ended; it has let go now.
  EXPECT_FALSE(up->Busy());
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(After("aborted"), std::vector<std::string>{});
  EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"Qorv"});
}

// --- A check right after a cancel ----------------------------------------------

// The session was aborted and its worker has let go: a new check starts at
// once (no freeze) and finds the update.
TEST_F(HostileSession, ACheckAfterACancelStartsAtOnce) {
  up->Wizard()->Enabled = false;
  Poller abort([&] {
    if (bytesRead < 100000) return false;
    up->AbortUpgrade();
    return true;
  });
  RunSession({Paused(200000, 100000, 300, "a.dat")});
  ASSERT_TRUE(Has("aborted"));
  ASSERT_FALSE(up->Busy());
  events.clear();
  const auto start = std::chrono::steady_clock::now();
  const bool found = up->CheckUpdate(true);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(found);
  EXPECT_EQ(events, std::vector<std::string>{"begin"});
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

// The cancelled session's worker is still in a read that the stop waits
// for: the check waits for it through the loop (which runs on meanwhile)
// and starts once it has let go.
TEST_F(HostileSession, ACheckRightAfterACancelStartsOnceTheOldTransferHasLeft) {
  up->Wizard()->Enabled = false;
  bool found = false;
  int ticks = 0;
  std::chrono::steady_clock::duration took{};
  Poller abortAndCheck([&] {
    if (!StalledAt(100000)) return false;
    up->AbortUpgrade();
    EXPECT_TRUE(up->Busy());  // the worker waits for the rest
#ifdef _WIN32
    Poller ticker([&] { return ++ticks, false; });
#else
    guint ticker = g_timeout_add(
        10, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n), G_SOURCE_CONTINUE; }, &ticks);
#endif
    const auto start = std::chrono::steady_clock::now();
    found = up->CheckUpdate(true);
    took = std::chrono::steady_clock::now() - start;
#ifndef _WIN32
    g_source_remove(ticker);
#endif
    return true;
  });
  RunSession({Paused(200000, 100000, 1000, "a.dat")});
  RunUntil([&] { return Has("begin"); }, 5000);
  EXPECT_TRUE(found);
  EXPECT_EQ(After("aborted"), std::vector<std::string>{"begin"});
  EXPECT_LT(took, std::chrono::milliseconds(kQueuedCheckLimit));
  EXPECT_GT(ticks, 20) << "the loop did not run while the check waited";
}

// A worker that does not let go within the bound: the check ends as not
// started, and says why.
TEST_F(HostileSession, ACheckBehindATransferThatDoesNotLeaveEndsWithinTheBound) {
  up->Wizard()->Enabled = false;
  bool found = false;
  std::chrono::steady_clock::duration took{};
  Poller abortAndCheck([&] {
    if (!StalledAt(100000)) return false;
    up->AbortUpgrade();
    const auto start = std::chrono::steady_clock::now();
    found = up->CheckUpdate(true);
    took = std::chrono::steady_clock::now() - start;
    return true;
  });
  RunSession({Paused(200000, 100000, kQueuedCheckLimit + 3000, "a.dat")});
  RunUntil([&] { return !After("aborted").empty(); }, kQueuedCheckLimit + 6000);
  // A check that did not run leaves the last result as it was.
  EXPECT_TRUE(found);
  EXPECT_EQ(After("aborted"), std::vector<std::string>{"noinfo The previous transfer has not ended yet."});
  EXPECT_GE(took, std::chrono::milliseconds(kQueuedCheckLimit));
  // Past the server's pause the transfer would have let go and the check
  // started: the bound catches a wait that does not end, not a slow one.
  EXPECT_LT(took, std::chrono::milliseconds(kQueuedCheckLimit + 3000));
}

// --- No worker thread --------------------------------------------------------------

TEST_F(HostileSession, ACheckWithoutAWorkerThreadEndsAsAFailedFetch) {
  Publish({Url("a.dat")});
  for (const bool checkOnly : {true, false}) {
    SCOPED_TRACE(checkOnly);
    events.clear();
    {
      transfertest::ThreadCreationRefused refused;
      ASSERT_TRUE(refused.Ok());
      EXPECT_FALSE(up->CheckUpdate(checkOnly));
    }
    EXPECT_EQ(events, std::vector<std::string>{"noinfo No thread could be created for the transfer."});
  }
  // With threads to be had again, the next check goes as usual.
  events.clear();
  EXPECT_TRUE(up->CheckUpdate(true));
  EXPECT_EQ(events, std::vector<std::string>{"begin"});
}

TEST_F(HostileSession, ADownloadWithoutAWorkerThreadEndsWithTheComponentsReason) {
  Serve("a.dat", std::string(100, 'a'));
  up->Wizard()->Enabled = false;
  std::optional<transfertest::ThreadCreationRefused> refused;
  // The check's worker exists; the first file's is refused.
  onBegin = [&] {
    refused.emplace();
    ASSERT_TRUE(refused->Ok());
  };
  onFailed = [&] { refused.reset(); };
  RunSession({Url("a.dat")});
  refused.reset();
  EXPECT_EQ(events.back(), "failed " + std::to_string(static_cast<int>(ufCannotStart)));
  EXPECT_EQ(up->LastFailure, ufCannotStart);
  bool told = false;
  for (const auto& e : HeadlessLog())
    if (e.What == HeadlessLogEntry::MessageBoxShown) {
      EXPECT_EQ(e.Text, "Cannot start the download of \"" + Url("a.dat") +
                            "\". No thread could be created for the transfer.");
      told = true;
    }
  EXPECT_TRUE(told);
  EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"Qorv"});
}

// --- Local files in the download list ------------------------------------------------

// A channel without a key that lists a local file: the session copies
// nothing of it (a 0600 file of the user's would become a pending file to be
// installed); the entry is a missing file with the bad-name code, and the
// web files of the list still come.
TEST_F(HostileSession, OnlyWebAddressesAreDownloaded) {
  Serve("a.dat", std::string(100, 'a'));
  up->Wizard()->Enabled = false;
  SetHeadlessResponder({[](const MessageBoxRequest&) { return IDYES; }, {}});
  const fs::path secret = fs::path(root.path()) / "secret.dat";
  std::ofstream(secret, std::ios::binary) << "private";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  RunSession({"file://" + secret.string(), "FILE://" + secret.string(), "ftp://127.0.0.1/other.dat",
              Url("a.dat")});
  EXPECT_EQ(std::count(events.begin(), events.end(), "lost secret.dat " + std::to_string(kLostFileBadName)), 2);
  EXPECT_TRUE(Has("lost other.dat " + std::to_string(kLostFileBadName)));
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(FolderNames(folder.path()), (std::vector<std::string>{"Qorv", "a.dat.uTMP"}));
}

}  // namespace
