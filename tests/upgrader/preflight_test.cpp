// Before a session requests its first file, and as each file's headers
// arrive, the upgrade component makes sure the files can land: a program
// folder on a read-only file system, a temporary folder that cannot take
// the applier, and a file system too small for a file each end the session
// with their message, before anything is written. Real file systems: small
// tmpfs mounts of the test's own (the test machine runs the tests as root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderWizard.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

using qorv::upgradertest::SmallFileSystem;

class PreflightTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    ClearHeadlessLog();
    UpgraderPath = (fs::path(scratch.path()) / "Upgrader3.exe").string();
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    up->Wizard()->Enabled = false;
    up->ShowMessages = TauAutoUpgraderShowMessages{mLostFile};
    up->OnFileStart = TAUFileStartEvent(nullptr, [this](TObject*, const std::string& url, std::int32_t,
                                                        const TDateTime&, bool&) {
      events.push_back("start " + fs::path(url).filename().string());
    });
    up->OnFileDone = TAUFileDoneEvent(nullptr, [this](TObject*, const std::string& name) {
      events.push_back("done " + fs::path(name).filename().string());
    });
    up->OnUpgradeFailed = TAUUpgradeFailedEvent(nullptr, [this](TObject*, TauUpgradeFailure reason,
                                                                const std::string& file) {
      events.push_back("failed " + std::to_string(static_cast<int>(reason)));
      failedFile = file;
    });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      events.push_back("end");
      restart = false;
    });
  }
  void TearDown() override {
    if (up != nullptr) up->Free();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  // The machine that runs the tests must be able to mount them.
  void RequireMount(const SmallFileSystem& fsys) {
    if (fsys.ok()) return;
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs (the tests run as root on CI)";
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }

  void Serve(const std::string& name, std::size_t size) {
    std::ofstream(fs::path(root.path()) / name, std::ios::binary) << std::string(size, 'x');
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + name;
  }
  void RunSession(const std::vector<std::string>& urls) {
    std::string info = "#version=1.0.0.7\r\n";
    for (std::size_t i = 0; i < urls.size(); ++i) info += "#url" + std::to_string(i + 1) + "=" + urls[i] + "\r\n";
    std::ofstream(fs::path(root.path()) / "Version.inf") << info;
    up->InfoFileURL = Url("Version.inf");
    up->CheckUpdate(false);
    ASSERT_TRUE(RunUntil(
        [&] {
          return !events.empty() && (events.back() == "end" || events.back().rfind("failed", 0) == 0);
        },
        15000));
    RunUntil([&] { return !up->Running(); }, 2000);
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : HeadlessLog())
      if (e.What == HeadlessLogEntry::MessageBoxShown) out.push_back(e.Text);
    return out;
  }

  qorv::testing::TempDir root;
  qorv::testing::TempDir scratch;
  qorv::testing::NginxProcess nginx{root.path()};
  // Put back when the test ends.
  qorv::upgradertest::ProgramPlace place;
  TauAutoUpgrader* up = nullptr;
  std::vector<std::string> events;
  // What OnUpgradeFailed named.
  std::string failedFile;
};

TEST_F(PreflightTest, AReadOnlyProgramFolderStartsNoDownload) {
  const std::string folder = (fs::path(scratch.path()) / "installed").string();
  SmallFileSystem installed(folder, "4m", true);
  RequireMount(installed);
  Application->SetExeName(folder + "/Qorv");
  // Were the file requested, this answer would never come and the session
  // would not end.
  qorv::testing::ServerProcess faults;
  ASSERT_TRUE(faults.ok()) << faults.error();
  RunSession({faults.url("/hold/60000")});
  EXPECT_EQ(events, std::vector<std::string>{"failed " + std::to_string(ufFolderNotWritable)});
  EXPECT_EQ(Messages(), std::vector<std::string>{FormatCatalogueText(31, {folder + "/"})});
  EXPECT_EQ(failedFile, folder + "/");
  EXPECT_EQ(auAutoUpgraderWizardForm, nullptr);
}

// The applier names its journal, report and notice after the program; a
// program file name that leaves no room for the longest of them is refused
// before anything is requested, with a message that says so. One byte less
// downloads as usual.
TEST_F(PreflightTest, AProgramNameWithNoRoomForTheAppliersFilesStartsNoDownload) {
  qorv::testing::ServerProcess faults;
  ASSERT_TRUE(faults.ok()) << faults.error();
  const std::string longest = (fs::path(scratch.path()) / std::string(246, 'Q')).string();
  Application->SetExeName(longest);
  RunSession({faults.url("/hold/60000")});
  EXPECT_EQ(events, std::vector<std::string>{"failed " + std::to_string(ufCannotHandOver)});
  EXPECT_EQ(failedFile, longest);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_NE(messages[0].find("file name is longer than 245 bytes"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find(longest), std::string::npos) << messages[0];

  events.clear();
  ClearHeadlessLog();
  Serve("a.dat", 100);
  Application->SetExeName((fs::path(scratch.path()) / std::string(245, 'Q')).string());
  RunSession({Url("a.dat")});
  EXPECT_EQ(events, (std::vector<std::string>{"start a.dat", "done a.dat.uTMP", "end"}));
}

TEST_F(PreflightTest, ATemporaryFolderThatCannotTakeTheApplierStartsNoDownload) {
  Serve("a.dat", 100);
  Application->SetExeName((fs::path(scratch.path()) / "Qorv").string());
  UpgraderPath = (fs::path(scratch.path()) / "no-such-folder" / "Upgrader3.exe").string();
  RunSession({Url("a.dat")});
  EXPECT_EQ(events, std::vector<std::string>{"failed " + std::to_string(ufTempNotWritable)});
  EXPECT_EQ(Messages(),
            std::vector<std::string>{FormatCatalogueText(32, {(fs::path(scratch.path()) / "no-such-folder/").string()})});
  EXPECT_EQ(failedFile, (fs::path(scratch.path()) / "no-such-folder/").string());
}

TEST_F(PreflightTest, AFileTooLargeForTheFileSystemIsNotWrittenAndEarlierOnesStay) {
  const std::string folder = (fs::path(scratch.path()) / "small").string();
  SmallFileSystem small(folder, "16m", false);
  RequireMount(small);
  Application->SetExeName(folder + "/Qorv");
  Serve("a.dat", 100000);
  Serve("big.dat", 14 * 1024 * 1024);
  RunSession({Url("a.dat"), Url("big.dat")});
  EXPECT_EQ(events, (std::vector<std::string>{"start a.dat", "done a.dat.uTMP",
                                              "failed " + std::to_string(ufNoRoom)}));
  EXPECT_TRUE(fs::exists(folder + "/a.dat.uTMP"));
  EXPECT_FALSE(fs::exists(folder + "/big.dat.uTMP"));
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1U);
  // The text up to the free space, which the machine decides: 14 MiB and
  // the margin needed, in the numbers of the user's locale.
  const std::string shape = FormatCatalogueText(33, {folder + "/", 18.0, 1.5});
  const std::string expected = shape.substr(0, shape.rfind(Format("%.1f", {1.5})));
  EXPECT_EQ(messages[0].rfind(expected, 0), 0U) << messages[0];
}

}  // namespace
