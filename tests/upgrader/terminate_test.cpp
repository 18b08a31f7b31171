// A check that waits ends when the application closes. In a binary of its
// own: the application stays terminated for the rest of the process.
#include <gtest/gtest.h>

#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"
#include "upgrader/auAutoUpgrader.h"

using namespace qorv;
using namespace qorv::platform;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

TEST(CheckWait, TheApplicationClosingEndsIt) {
  qorv::testing::ServerProcess faults;
  ASSERT_TRUE(faults.ok()) << faults.error();
  auto* up = new TauAutoUpgrader(nullptr);
  int outcomes = 0;
  up->OnNoUpdateAvailable = TNotifyEvent(nullptr, [&](TObject*) { ++outcomes; });
  up->InfoFileURL = faults.url("/slow/3000");
  qorv::platform::testing::Watchdog close(200, [] { Application->Terminate(); });
  EXPECT_FALSE(up->CheckUpdate(true));
  EXPECT_TRUE(close.Fired());
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(outcomes, 0);  // it returned before the slow answer
  up->Free();
}

}  // namespace
