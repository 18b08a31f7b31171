// The launcher's side of the health check after an upgrade: the report a
// waiting applier looks for, the announced version handed over, and what
// the old version does after the applier put it back: one event and one
// message, and no second download of the refused version. The applier is
// the real one, embedded as in the launcher; the applier tests' stand-in
// program plays the old and the new launcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/Streams.h"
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
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::AppearsWithin;
using qorv::upgradertest::ReadAll;

// The headless backend is set up once for the whole binary, by
// restart_test.cpp's environment.

// Runs the loop for a moment, so that what the component posted itself
// arrives.
void DeliverPosted() {
  for (int i = 0; i < 20; ++i) {
    ProcessMessages();
    usleep(1000);
  }
}

void SetArguments(std::vector<const char*> argv) { SetProgramArguments(static_cast<int>(argv.size()), argv.data()); }

class RevertTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (const char* name : {"QORV_STANDIN_MODE", "QORV_STANDIN_MODE_SIZE"}) unsetenv(name);
    SetArguments({"Qorv"});
  }
  TauAutoUpgrader* NewUpgrader() {
    auto* up = new TauAutoUpgrader(nullptr);
    up->OnDoOwnCloseAppMethod = TNotifyEvent(nullptr, [](TObject*) {});
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->OnUpgradeReverted =
        TAUUpgradeRevertedEvent(nullptr, [this](TObject*, const std::string& v) { reverted.push_back(v); });
    return up;
  }
  // Reads an information file as a check does, without starting a session.
  static bool Announce(TauAutoUpgrader* up, const std::string& text) {
    auto* stream = new TMemoryStream;
    stream->Write(text.data(), static_cast<std::int32_t>(text.size()));
    up->CheckOnly = true;
    up->ProcessInfoFile(stream);
    up->CheckOnly = false;
    stream->Free();
    return up->UpdateAvailable;
  }

  // The program's folder holds the stand-in as the running program.
  qorv::upgradertest::StandInInstall folder{QORV_STANDIN_PATH, "app"};
  const fs::path& programFolder = folder.programFolder;
  const fs::path& records = folder.records;
  const fs::path& program = folder.program;
  std::vector<std::string> reverted;
};

TEST_F(RevertTest, TheReportIsWrittenOnlyAfterARestartWhileAnApplierWaits) {
  struct Row {
    const char* name;
    std::vector<const char*> argv;
    bool applierWaits;
    bool reported;
  };
  const std::vector<Row> rows = {
      {"restarted, an applier waits", {"Qorv", "/afterupgrade"}, true, true},
      {"restarted, nobody waits", {"Qorv", "/afterupgrade"}, false, false},
      {"started by hand", {"Qorv"}, true, false},
      {"another parameter", {"Qorv", "/AFTERUPGRADE"}, true, false},
      {"the parameter second", {"Qorv", "x", "/afterupgrade"}, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetArguments(r.argv);
    if (r.applierWaits) std::ofstream(programFolder / "Qorv.uKEPT") << "";
    TauAutoUpgrader* up = NewUpgrader();
    up->ReportHealthy();
    EXPECT_EQ(fs::exists(programFolder / "Qorv.uOK"), r.reported);
    up->Free();
    fs::remove(programFolder / "Qorv.uOK");
    fs::remove(programFolder / "Qorv.uKEPT");
  }
}

// A restarted program that hands over the next upgrade before its window
// was on has shown that it works: the applier still waiting for it hears so
// first, so that it does not undo what the next applier builds on.
TEST_F(RevertTest, AHandOverReportsToTheApplierThatStillWaits) {
  SetArguments({"Qorv", "/afterupgrade"});
  // What an applier killed while it waited leaves: one replaced file kept.
  std::ofstream(programFolder / "data.dat") << "new data";
  std::ofstream(programFolder / "data.dat.uOLD") << "old data";
  std::ofstream(programFolder / "Qorv.uKEPT", std::ios::binary) << std::string("Odata.dat") + '\0';
  // Whatever the next applier starts never reports: only this hand-over's
  // report keeps the new data.
  setenv("QORV_STANDIN_MODE", "exit", 1);
  TauAutoUpgrader* up = NewUpgrader();
  up->RestartApplication("/x0");
  ASSERT_TRUE(AppearsWithin(records / "Qorv.ran", std::chrono::seconds(15)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while ((fs::exists(programFolder / "Qorv.uKEPT") || fs::exists(programFolder / "Qorv.uDONE")) &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.uKEPT"));
  EXPECT_EQ(ReadAll(programFolder / "data.dat"), "new data");
  EXPECT_FALSE(fs::exists(programFolder / "data.dat.uOLD"));
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.uREVERTED"));
  up->Free();
}

// The whole way: a session's files handed over, a new program that ends at
// once, the applier's undo, and the old program's next start and checks.
TEST_F(RevertTest, ABrokenNewVersionIsUndoneAndTheOldOneSaysSoOnceAndRefusesIt) {
  const std::string oldProgram = ReadAll(program);
  const std::string newProgram = oldProgram + "broken";
  std::ofstream(programFolder / "Qorv.exe.uTMP", std::ios::binary) << newProgram;
  std::ofstream(programFolder / "data.dat") << "old data";
  std::ofstream(programFolder / "data.dat.uTMP") << "new data";
  std::ofstream(programFolder / "fresh.dat.uTMP") << "fresh";
  setenv("QORV_STANDIN_MODE", "exit", 1);
  setenv("QORV_STANDIN_MODE_SIZE", std::to_string(newProgram.size()).c_str(), 1);

  TauAutoUpgrader* up = NewUpgrader();
  ASSERT_TRUE(Announce(up, "#version=1.0.0.7\n#url1=http://portal/Qorv.exe\n"));
  up->Finished = true;
  up->RestartApplication("");
  ASSERT_TRUE(AppearsWithin(programFolder / "Qorv.uREVERTED", std::chrono::seconds(30))) << "no undo";
  ASSERT_TRUE(AppearsWithin(records / "Qorv.ran", std::chrono::seconds(15)));
  up->Free();
  EXPECT_EQ(ReadAll(program), oldProgram);
  EXPECT_EQ(ReadAll(programFolder / "data.dat"), "old data");
  EXPECT_FALSE(fs::exists(programFolder / "fresh.dat"));
  EXPECT_EQ(ReadAll(programFolder / "Qorv.uREFUSED"), "1.0.0.7");

  // The old version's start: one event, one message, once.
  ClearHeadlessLog();
  TauAutoUpgrader* old = NewUpgrader();
  old->Loaded();
  DeliverPosted();
  EXPECT_EQ(reverted, std::vector<std::string>{"1.0.0.7"});
  const std::vector<HeadlessLogEntry> log = HeadlessLog();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].Text, FormatCatalogueText(34, {std::string("1.0.0.7")}));
  EXPECT_NE(log[0].Text.find("1.0.0.7"), std::string::npos) << log[0].Text;
  EXPECT_FALSE(fs::exists(programFolder / "Qorv.uREVERTED"));
  old->Free();
  TauAutoUpgrader* again = NewUpgrader();
  again->Loaded();
  DeliverPosted();
  EXPECT_EQ(reverted.size(), 1U);
  EXPECT_EQ(HeadlessLog().size(), 1U);

  // A check that announces the refused version finds no update; a later
  // version is one.
  EXPECT_FALSE(Announce(again, "#version=1.0.0.7\n#url1=http://portal/Qorv.exe\n"));
  EXPECT_TRUE(Announce(again, "#version=1.0.0.8\n#url1=http://portal/Qorv.exe\n"));
  again->Free();
}

// Without mLostFile the event still comes, the message does not.
TEST_F(RevertTest, TheMessageFollowsShowMessages) {
  std::ofstream(programFolder / "Qorv.uREVERTED") << "1.0.0.7";
  ClearHeadlessLog();
  TauAutoUpgrader* up = NewUpgrader();
  up->ShowMessages = TauAutoUpgraderShowMessages{mAskUpgrade};
  up->Loaded();
  EXPECT_TRUE(reverted.empty()) << "told while loading";
  DeliverPosted();
  EXPECT_EQ(reverted, std::vector<std::string>{"1.0.0.7"});
  EXPECT_TRUE(HeadlessLog().empty());
  up->Free();
}

}  // namespace

namespace {

// A URL whose file name is one of the applier's own names beside the
// program (its journal, a kept old file, the report, the versions, the
// notice, a pending file) would be renamed over them and defeat the undo:
// it has no pending file, so the session loses it (code -1). Letters are
// compared without case.
TEST(BookkeepingNames, AreNoPendingFiles) {
  qorv::upgradertest::ProgramPlace place;
  place.Set("/opt/app/Qorv", "/tmp/Upgrader3.exe");
  auto* up = new TauAutoUpgrader(nullptr);
  for (const char* name : {"Qorv.uKEPT", "Qorv.uDONE", "Qorv.uUNDO", "Qorv.uOK", "Qorv.uVERSION", "Qorv.uREFUSED",
                           "Qorv.uREVERTED", "Qorv.uMISMATCH", "Data.dat.uOLD", "Qorv.uOLD", "Qorv.exe.uTMP", "qorv.ukept", "QORV.UOK",
                           "Other.uKEPT"}) {
    EXPECT_EQ(up->PendingFileName(std::string("http://portal.test/updates/") + name), "") << name;
  }
  for (const char* name : {"Qorv.exe", "Qorv", "Data.dat", "Qorv.uKEPT.txt", "notes.uOKAY"}) {
    EXPECT_EQ(up->PendingFileName(std::string("http://portal.test/updates/") + name),
              std::string("/opt/app/") + name + ".uTMP")
        << name;
  }
  up->Free();
}

}  // namespace
