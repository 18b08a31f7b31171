// A pending file that a lost connection left behind is continued by the
// next session from where it stopped, while the server still has the same
// version of the file; a file changed on the server is fetched whole.
// Against a small server of one resumable file that can cut a transfer and
// logs the ranges asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;
namespace fs = std::filesystem;

namespace {

using qorv::upgradertest::ReadAll;

// Installs the headless backend for the whole test binary, so sessions run without real windows or
// message boxes.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// 64 MiB, so that a cut halfway leaves a partial file of many megabytes and the first progress
// percent of the next session says where it resumed.
constexpr std::size_t kSize = 64u * 1024 * 1024;

// The server's file of a version, byte for byte.
std::string Content(std::size_t size, int version) {
  std::string out(size, '\0');
  // Each byte depends on its offset modulo 251 and on the version, so versions 1 and 2 differ at
  // every offset: offset 0 is 13 in version 1 and 26 in version 2, offset 1 is 20 in version 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((i % 251) * 7 + static_cast<std::size_t>(version) * 13) % 251);
  return out;
}

class ResumeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    ASSERT_TRUE(server.ok()) << server.error();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
    // The program sits in the scratch folder, so the download of the URL ending in /file becomes
    // the pending file folder/file.uTMP that Pending() names.
    Application->SetExeName((fs::path(folder.path()) / "Qorv").string());
    UpgraderPath = (fs::path(applierFolder.path()) / "Upgrader3.exe").string();
    std::ofstream(fs::path(root.path()) / "Version.inf") << "#version=1.0.0.7\r\n#url1=" << server.url("/file") << "\r\n";
    up = new TauAutoUpgrader(nullptr);
    up->VersionControl = byNumber;
    up->VersionNumber = "1.0.0.6";
    // With the wizard off and no messages shown, a session runs to its end without waiting on the
    // user.
    up->Wizard()->Enabled = false;
    up->ShowMessages = TauAutoUpgraderShowMessages{};
    up->InfoFileURL = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/Version.inf";
    up->OnProgress = TAUProgressEvent(nullptr, [this](TObject*, const std::string&, std::int32_t, std::int32_t,
                                                      std::int32_t, std::int32_t, std::uint8_t percent, std::uint8_t,
                                                      float) {
      // Keeps only the first percent of a session; Session() resets it to -1 before each check.
      if (firstPercent < 0) firstPercent = percent;
    });
    up->OnConnLost = TNotifyEvent(nullptr, [this](TObject*) { ended = "connlost"; });
    up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [this](TObject*, bool& restart) {
      ended = "end";
      // Declining the restart keeps the pending file in place for the test to read instead of
      // handing it to the applier.
      restart = false;
    });
    up->OnAborted = TNotifyEvent(nullptr, [this](TObject*) { ended = "aborted"; });
  }
  void TearDown() override {
    if (up != nullptr) up->Free();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  void Control(const std::string& query) {
    // curl's -f turns an HTTP error from the control endpoint into a nonzero exit code, which
    // fails the test here.
    ASSERT_EQ(qorv::testing::RunTool("curl -sf '" + server.url("/control?" + query) + "'").exitCode, 0);
  }
  std::vector<std::string> Log() { return qorv::testing::RunTool("curl -sf '" + server.url("/log") + "'").lines; }
  std::string Session() {
    ended.clear();
    firstPercent = -1;
    up->CheckUpdate(false);
    // Whichever of the connection-lost, end or aborted handlers fires first names the outcome; the
    // test then waits for the component to stop running before the next session.
    EXPECT_TRUE(RunUntil([&] { return !ended.empty(); }, 60000));
    RunUntil([&] { return !up->Running(); }, 2000);
    return ended;
  }
  fs::path Pending() const { return fs::path(folder.path()) / "file.uTMP"; }

  qorv::testing::TempDir root, folder, applierFolder;
  qorv::testing::NginxProcess nginx{root.path()};
  qorv::testing::ServerProcess server{{}, "resumeserver.py"};
  // Put back when the test ends.
  qorv::upgradertest::ProgramPlace place;
  TauAutoUpgrader* up = nullptr;
  std::string ended;
  int firstPercent = -1;
};

TEST_F(ResumeTest, ACutDownloadGoesOnFromWhereItStopped) {
  // The first session is cut at 32 MiB of the 64 MiB file, so it ends with connection lost and a
  // partial pending file.
  Control("size=" + std::to_string(kSize) + "&cut=" + std::to_string(kSize / 2) + "&version=1");
  EXPECT_EQ(Session(), "connlost");
  const auto partial = fs::file_size(Pending());
  ASSERT_GT(partial, 8192U);
  ASSERT_LT(partial, kSize);

  Control("cut=0");
  EXPECT_EQ(Session(), "end");
  EXPECT_TRUE(ReadAll(Pending()) == Content(kSize, 1)) << "the continued file differs from the server's";
  // The progress starts about where the first session stopped.
  EXPECT_GE(firstPercent, static_cast<int>(partial * 100 / kSize) - 1);
  const auto log = Log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0], "GET - -");
  // The second request starts kResumeOverlap bytes before the end of the partial file and carries
  // the validator of version 1.
  EXPECT_EQ(log[1], "GET bytes=" + std::to_string(partial - kResumeOverlap) + "- \"v1\"");
}

TEST_F(ResumeTest, AFileChangedOnTheServerIsFetchedWhole) {
  Control("size=" + std::to_string(kSize) + "&cut=" + std::to_string(kSize / 2) + "&version=1");
  EXPECT_EQ(Session(), "connlost");
  ASSERT_GT(fs::file_size(Pending()), 8192U);

  Control("cut=0&version=2");
  EXPECT_EQ(Session(), "end");
  EXPECT_TRUE(ReadAll(Pending()) == Content(kSize, 2)) << "the file is not the server's new one";
  // A changed file is fetched from the start, so progress begins near zero rather than near half.
  EXPECT_LT(firstPercent, 10);
  const auto log = Log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[1].rfind("GET bytes=", 0), 0U) << log[1];  // asked for the rest, got the whole
}

}  // namespace
