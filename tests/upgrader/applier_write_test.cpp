// The applier written short: a temporary folder that takes only part of it
// (here the process's file size limit, which refuses the write as a full
// file system does) never gets the truncated applier started. The launcher
// stays open, says why, and leaves no broken applier behind; the pending
// files stay for the next try.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/messages/Messages.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/ui/UITestSupport.h"
#include "tests/upgrader/UpgraderTestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;
namespace fs = std::filesystem;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

// While it lives, no file of this process grows beyond Limit bytes (a write
// past it fails with EFBIG instead of killing the process).
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t limit) {
    ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    if (!ok_) return;
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = limit;
    ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, SIG_DFL);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(ApplierWrite, AnApplierWrittenShortIsNeverStarted) {
  qorv::upgradertest::StandInInstall folder{QORV_STANDIN_PATH, "apps"};
  const std::string applier = qorv::upgradertest::ReadAll(QORV_APPLIER_PATH);
  ASSERT_GT(applier.size(), 4096U);
  const fs::path pending = folder.programFolder / "Qorv.exe.uTMP";
  std::ofstream(pending) << "new";
  auto* up = new TauAutoUpgrader(nullptr);
  int closeRequests = 0;
  std::vector<std::pair<TauUpgradeFailure, std::string>> failures;
  up->OnDoOwnCloseAppMethod = TNotifyEvent(nullptr, [&](TObject*) { ++closeRequests; });
  up->OnUpgradeFailed = TAUUpgradeFailedEvent(nullptr, [&](TObject*, TauUpgradeFailure reason, const std::string& f) {
    failures.emplace_back(reason, f);
  });
  ClearHeadlessLog();
  up->Finished = true;
  // Only the last bytes of the executable are missing: its section table,
  // which a start does not need, so that a truncated applier would run.
  const std::size_t room = applier.size() - 64;
  {
    FileSizeLimit limit(room);
    ASSERT_TRUE(limit.Ok()) << "the file size limit cannot be set";
    up->RestartApplication("");
  }
  EXPECT_EQ(closeRequests, 0) << "the program closed behind a truncated applier";
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].first, ufCannotHandOver);
  EXPECT_EQ(failures[0].second, UpgraderPath);
  EXPECT_EQ(up->LastFailure, ufCannotHandOver);
  // The message says what happened to which file.
  const auto log = HeadlessLog();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].Text.find(UpgraderPath), std::string::npos) << log[0].Text;
  EXPECT_NE(log[0].Text.find(std::to_string(room) + " of " + std::to_string(applier.size()) + " bytes"),
            std::string::npos)
      << log[0].Text;
  // No broken applier is left, none ran, and the pending file waits.
  EXPECT_FALSE(fs::exists(UpgraderPath));
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_FALSE(qorv::upgradertest::AppearsWithin(folder.records / "Qorv.ran", std::chrono::seconds(2)));

  // With room again the same hand-over goes through.
  up->RestartApplication("");
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(qorv::upgradertest::ReadAll(UpgraderPath), applier);
  EXPECT_TRUE(qorv::upgradertest::AppearsWithin(folder.records / "Qorv.ran", std::chrono::seconds(15)));
  up->Free();
}

}  // namespace
