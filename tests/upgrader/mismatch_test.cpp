// A release whose program file was built as an older version: the program
// the applier starts after the upgrade calls itself that older version, so
// the information file's version is newer than it at every start and would
// be downloaded again for ever. The restarted program refuses that version,
// says so once (one event, one message), and neither it nor a later start
// downloads it again; a later version is still an update. A real
// information file, on the fault server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/Messages.h"
#include "platform/system/Process.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::MessageBoxTexts;
using qorv::platform::testing::RunUntil;
using qorv::upgradertest::ReadAll;
namespace fs = std::filesystem;

namespace {

// The headless backend is set up once for the whole binary, by
// refusal_once_test.cpp's environment.

void SetArguments(std::vector<const char*> argv) { SetProgramArguments(static_cast<int>(argv.size()), argv.data()); }

class MismatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(faults.ok()) << faults.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    fs::create_directories(programFolder);
    place.Set((programFolder / "Qorv").string(), (fs::path(scratch.path()) / "Upgrader3.exe").string());
  }
  void TearDown() override {
    SetArguments({"Qorv"});
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  // The program's start with Argv, built as Version, with the launcher's
  // messages, up to the point where its loop has told what it had to.
  TauAutoUpgrader* Start(std::vector<const char*> argv, const std::string& version = "1.0.0.6") {
    SetArguments(argv);
    ClearHeadlessLog();
    auto* up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = version;
    up->ShowMessages = TauAutoUpgraderShowMessages{mConnLost, mLostFile, mPasswordRequest};
    up->Wizard()->Enabled = false;
    up->OnUpgradeMismatch =
        TAUUpgradeMismatchEvent(nullptr, [this](TObject*, const std::string& v) { mismatches.push_back(v); });
    up->OnBeginUpgrade = TAUBeginUpgradeEvent(
        nullptr, [this](TObject*, const std::string&, TacUpgradeMethod, TStringList*, bool&) { checks.push_back("begin"); });
    up->OnNoUpdateAvailable = TNotifyEvent(nullptr, [this](TObject*) { checks.push_back("none"); });
    up->Loaded();
    for (int i = 0; i < 20; ++i) {
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return up;
  }
  // The program's check, as its window starts it, against the fault
  // server's information file for Announced; its outcome.
  std::string Check(TauAutoUpgrader* up, const std::string& announced) {
    checks.clear();
    // Were the file requested, its answer would never come.
    up->InfoFileURL = faults.url("/info/" + announced + "/hold/60000");
    up->CheckUpdate(false);
    EXPECT_TRUE(RunUntil([&] { return !checks.empty(); }, 10000));
    return checks.empty() ? std::string() : checks.back();
  }

  qorv::testing::ServerProcess faults;
  qorv::testing::TempDir scratch;
  const fs::path programFolder = fs::path(scratch.path()) / "app";
  qorv::upgradertest::ProgramPlace place;
  std::vector<std::string> mismatches;
  std::vector<std::string> checks;
};

TEST_F(MismatchTest, TheRestartedProgramOfAnotherVersionRefusesTheAnnouncedOneAndSaysSoOnce) {
  // What the old program left before its hand-over: the version it
  // installed, which the new program file does not call itself.
  std::ofstream(programFolder / "Qorv.uVERSION") << "1.0.0.7";

  TauAutoUpgrader* restarted = Start({"Qorv", "/afterupgrade"});
  EXPECT_EQ(mismatches, std::vector<std::string>{"1.0.0.7"});
  const std::vector<std::string> told = MessageBoxTexts();
  EXPECT_EQ(told.size(), 1U);
  if (told.size() == 1) {
    EXPECT_NE(told[0].find("published as version 1.0.0.7 calls itself version 1.0.0.6"), std::string::npos)
        << told[0];
    const std::string consequence = GetCatalogueText(34).substr(GetCatalogueText(34).find("\n\n"));
    EXPECT_EQ(told[0].substr(told[0].size() - consequence.size()), consequence) << told[0];
  }
  EXPECT_EQ(Check(restarted, "1.0.0.7"), "none");
  EXPECT_FALSE(fs::exists(programFolder / "60000.uTMP"));
  restarted->Free();

  // The applier's clean-up of an upgrade whose program reported takes its
  // own files, the refusal of an undo among them; this refusal stays.
  fs::remove(programFolder / "Qorv.uVERSION");
  fs::remove(programFolder / "Qorv.uREFUSED");
  TauAutoUpgrader* later = Start({"Qorv"});
  EXPECT_EQ(Check(later, "1.0.0.7"), "none");
  EXPECT_TRUE(MessageBoxTexts().empty());
  EXPECT_EQ(mismatches.size(), 1U);
  // A later version is an update.
  later->InfoFileURL = faults.url("/info/1.0.0.8/hold/60000");
  EXPECT_TRUE(later->CheckUpdate(true));
  later->Free();

  // A second start by the applier for the same upgrade (an applier stopped
  // before its clean-up) tells nothing again.
  std::ofstream(programFolder / "Qorv.uVERSION") << "1.0.0.7";
  TauAutoUpgrader* again = Start({"Qorv", "/afterupgrade"});
  EXPECT_EQ(mismatches.size(), 1U);
  EXPECT_TRUE(MessageBoxTexts().empty());
  EXPECT_EQ(Check(again, "1.0.0.7"), "none");
  again->Free();

  // An upgrade to a program that is what it was announced as ends the
  // refusal, which has nothing left to refuse.
  std::ofstream(programFolder / "Qorv.uVERSION", std::ios::trunc) << "1.0.0.8";
  TauAutoUpgrader* fixed = Start({"Qorv", "/afterupgrade"}, "1.0.0.8");
  EXPECT_EQ(mismatches.size(), 1U);
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.uMISMATCH"));
  fixed->Free();
}

// A start that is no restart, or a restart of the version that was
// announced, refuses nothing; without mLostFile the event still comes.
TEST_F(MismatchTest, OnlyARestartOfAnotherVersionRefusesAndTheMessageFollowsShowMessages) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: the stopped session of the start by hand, whose information file is held for a minute, "
                  "does not end on the internet backend, and the test waits past its limit";
#endif
  std::ofstream(programFolder / "Qorv.uVERSION") << "1.0.0.7";
  TauAutoUpgrader* byHand = Start({"Qorv"});
  EXPECT_EQ(Check(byHand, "1.0.0.7"), "begin");
  byHand->StopTransfer();
  byHand->Free();
  TauAutoUpgrader* same = Start({"Qorv", "/afterupgrade"}, "1.0.0.7");
  same->Free();
  EXPECT_TRUE(mismatches.empty());
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.uMISMATCH"));

  SetArguments({"Qorv", "/afterupgrade"});
  ClearHeadlessLog();
  auto* quiet = new TauAutoUpgrader(nullptr);
  quiet->VersionControl = byNumber;
  quiet->VersionNumber = "1.0.0.6";
  quiet->ShowMessages = TauAutoUpgraderShowMessages{mAskUpgrade};
  quiet->OnUpgradeMismatch =
      TAUUpgradeMismatchEvent(nullptr, [this](TObject*, const std::string& v) { mismatches.push_back(v); });
  quiet->Loaded();
  EXPECT_TRUE(mismatches.empty()) << "told while loading";
  RunUntil([&] { return !mismatches.empty(); }, 2000);
  EXPECT_EQ(mismatches, std::vector<std::string>{"1.0.0.7"});
  EXPECT_TRUE(HeadlessLog().empty());
  EXPECT_EQ(ReadAll(programFolder / "Qorv.uMISMATCH"), "1.0.0.7");
  quiet->Free();
}

}  // namespace
