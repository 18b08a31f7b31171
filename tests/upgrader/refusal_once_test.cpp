// A program folder this user cannot write refuses every session before its
// first request, and nobody who runs the program can change that. The
// program hears of it at every start (OnUpgradeFailed); the user once per
// announced version and program file, remembered in the user's own state
// folder ($XDG_STATE_HOME/qorv here), never in the program's folder. The
// information file is a real one, on the fault server; the program's
// folder one that does not exist, which the same check refuses as it
// refuses a folder of another user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/support/TestPlatform.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::MessageBoxTexts;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

class RefusalOnceTest : public ::testing::Test {
protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Wine: the state folder is the profile's, which no variable moves, so what is told once would "
                    "stay remembered past the test and across runs";
#endif
    ASSERT_TRUE(faults.ok()) << faults.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    if (const char* saved = std::getenv("XDG_STATE_HOME")) savedState = saved;
    qorv::testing::SetEnv("XDG_STATE_HOME", state);
    place.Set((fs::path(scratch.path()) / "installed" / "Qorv").string(),
              (fs::path(scratch.path()) / "Upgrader3.exe").string());
  }
  void TearDown() override {
    // The binary's own state folder (HeadlessEnvironment) again.
    if (savedState.empty()) qorv::testing::UnsetEnv("XDG_STATE_HOME");
    else qorv::testing::SetEnv("XDG_STATE_HOME", savedState);
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  // One start of the program and its check, which finds Announced and
  // starts a session; the messages the user saw.
  std::vector<std::string> StartAndCheck(const std::string& announced) {
    ClearHeadlessLog();
    auto* up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->ShowMessages = TauAutoUpgraderShowMessages{mConnLost, mLostFile, mPasswordRequest};
    up->Wizard()->Enabled = false;
    const std::size_t before = failures.size();
    up->OnUpgradeFailed = TAUUpgradeFailedEvent(
        nullptr, [this](TObject*, TauUpgradeFailure reason, const std::string&) { failures.push_back(reason); });
    // Were the file requested, its answer would never come.
    up->InfoFileURL = faults.url("/info/" + announced + "/hold/60000");
    up->CheckUpdate(false);
    EXPECT_TRUE(RunUntil([&] { return failures.size() > before; }, 10000)) << "no refusal";
    RunUntil([&] { return !up->Running(); }, 2000);
    up->Free();
    return MessageBoxTexts();
  }
  std::string Folder() const { return ExtractFilePath(Application->ExeName()); }

  qorv::testing::ServerProcess faults;
  qorv::testing::TempDir scratch;
  const std::string state = scratch.path() + "/state";
  std::string savedState;
  qorv::upgradertest::ProgramPlace place;
  std::vector<TauUpgradeFailure> failures;
};

TEST_F(RefusalOnceTest, TheUserIsToldOncePerAnnouncedVersionTheProgramAtEveryStart) {
  const std::vector<std::string> told{FormatCatalogueText(31, {Folder()})};
  EXPECT_EQ(StartAndCheck("1.0.0.7"), told);
  EXPECT_EQ(StartAndCheck("1.0.0.7"), std::vector<std::string>{});
  EXPECT_EQ(StartAndCheck("1.0.0.7"), std::vector<std::string>{});
  EXPECT_EQ(failures, std::vector<TauUpgradeFailure>(3, ufFolderNotWritable));
  // A new version is news; then it is not.
  EXPECT_EQ(StartAndCheck("1.0.0.8"), told);
  EXPECT_EQ(StartAndCheck("1.0.0.8"), std::vector<std::string>{});

  // What is remembered is the user's, and private.
  struct stat st {};
  ASSERT_EQ(::stat((state + "/qorv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_FALSE(fs::exists(fs::path(Folder())));

  // Another installation of the program is another program file.
  Application->SetExeName((fs::path(scratch.path()) / "elsewhere" / "Qorv").string());
  EXPECT_EQ(StartAndCheck("1.0.0.8"), std::vector<std::string>{FormatCatalogueText(31, {Folder()})});
}

// Without a state folder to be had, the user is told at every start, as
// before: rather too often than never.
TEST_F(RefusalOnceTest, WithoutAStateFolderTheUserIsToldEveryTime) {
  std::ofstream(scratch.path() + "/file") << "a file, where the state folder would have to be";
  qorv::testing::SetEnv("XDG_STATE_HOME", scratch.path() + "/file/state");
  const std::vector<std::string> told{FormatCatalogueText(31, {Folder()})};
  EXPECT_EQ(StartAndCheck("1.0.0.7"), told);
  EXPECT_EQ(StartAndCheck("1.0.0.7"), told);
}

}  // namespace
