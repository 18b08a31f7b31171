// How often the download wizard is fed while the launcher downloads over a
// slow link: the upgrade component with the launcher's own stored settings
// (its block size above all) runs a whole session against the fault
// server's throttled file, and the progress events are counted second by
// second, and the wizard's shown figures are timed.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/FormStream.h"
#include "platform/messages/Messages.h"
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

constexpr int kLinkBytesPerSecond = 1048576;
constexpr int kFileBytes = 3 * 1048576;
// The wizard's figures must move at least this often.
constexpr int kEventsPerSecond = 4;
constexpr int kLongestFigureGapMs = 1000 / kEventsPerSecond;
// How often the test looks at what the wizard shows.
constexpr guint kLookMs = 5;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The upgrade component as the launcher's stored form describes it, with
// the build's placeholders filled in as the build fills them.
TauAutoUpgrader* LaunchersComponent() {
  std::string form = qorv::testing::ReadAll(fs::path(QORV_SOURCE_DIR) / "resources" / "SplashScreen.dfm");
  const std::size_t begin = form.find("  object auAutoUpgrader1: TauAutoUpgrader");
  const std::size_t end = form.find("\n  end", begin);
  if (begin == std::string::npos || end == std::string::npos) return nullptr;
  std::string text = form.substr(begin, end + 6 - begin) + "\n";
  Replace(text, "@PORTAL_HOST@", "127.0.0.1:1");
  Replace(text, "@VERSION_NUMBER@", "1.0.0.6");
  Replace(text, "@ASK_UPGRADE@", "");
  Replace(text, "@TRANSFER_BLOCK@", QORV_LAUNCHER_BLOCK);
  auto* up = new TauAutoUpgrader(nullptr);
  ReadComponentFromText(text, *up);
  return up;
}

// What the wizard shows, looked at every kLookMs: the moments its file's
// progress bar moved.
struct FigureWatch {
  std::vector<std::chrono::steady_clock::time_point> moves;
  int shown = -1;
};

gboolean LookAtFigures(gpointer data) {
  auto& watch = *static_cast<FigureWatch*>(data);
  if (auAutoUpgraderWizardForm != nullptr) {
    const int position = auAutoUpgraderWizardForm->ProgressCurrentFile->Position();
    if (position != watch.shown) {
      watch.shown = position;
      watch.moves.push_back(std::chrono::steady_clock::now());
    }
  }
  return G_SOURCE_CONTINUE;
}

// The finished page's OK, once the page is up; what the wizard shows is
// looked at first, as the click frees it.
struct Finish {
  FigureWatch* watch = nullptr;
  bool clicked = false;
};

gboolean ClickFinish(gpointer data) {
  auto& finish = *static_cast<Finish*>(data);
  if (auAutoUpgraderWizardForm == nullptr || auAutoUpgraderWizardForm->CancelBtn->Enabled()) return G_SOURCE_CONTINUE;
  LookAtFigures(finish.watch);
  auAutoUpgraderWizardForm->FinishBtn->Click();
  finish.clicked = true;
  return G_SOURCE_REMOVE;
}

TEST(WizardProgressRate, TheLaunchersBlocksFeedTheWizardFourTimesASecondOnAOneMiBLink) {
  qorv::testing::TempDir root, folder, applierFolder;
  qorv::testing::NginxProcess nginx{root.path()};
  qorv::testing::ServerProcess faults;
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  ASSERT_TRUE(faults.ok()) << faults.error();
  ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlEnglish);
  qorv::upgradertest::ProgramPlace place;
  const fs::path program = fs::path(folder.path()) / "Qorv";
  std::ofstream(program, std::ios::binary) << "stand-in";
  place.Set(program.string(), (fs::path(applierFolder.path()) / "Upgrader3.exe").string());

  TauAutoUpgrader* up = LaunchersComponent();
  ASSERT_NE(up, nullptr) << "the launcher's stored form has no upgrade component";
  // A backend whose read waits for a whole block would feed the wizard once
  // per block: on this link a block must take no longer than the interval.
  EXPECT_LE(up->TransferBufferSize(), static_cast<TauBufferSize>(kLinkBytesPerSecond / kEventsPerSecond));

  std::ostringstream info;
  info << "#version=1.0.0.7\r\n#url1=http://127.0.0.1:" << faults.port() << "/rate/" << kFileBytes << "/"
       << kLinkBytesPerSecond << "/Qorv.exe\r\n";
  std::ofstream(fs::path(root.path()) / "Version.inf", std::ios::binary) << info.str();
  up->InfoFileURL = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/Version.inf";

  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> events;
  std::int32_t lastBytes = 0;
  bool ended = false, failed = false;
  up->OnProgress = TAUProgressEvent(nullptr, [&](TObject*, const std::string&, std::int32_t, std::int32_t bytes,
                                                 std::int32_t, std::int32_t, std::uint8_t, std::uint8_t, float) {
    events.push_back(Clock::now());
    lastBytes = bytes;
  });
  auto fail = [&](TObject*) { failed = true; };
  up->OnAborted = TNotifyEvent(nullptr, fail);
  up->OnConnLost = TNotifyEvent(nullptr, fail);
  up->OnNoUpdateAvailable = TNotifyEvent(nullptr, fail);
  up->OnUpgradeFailed = TAUUpgradeFailedEvent(nullptr, [&](TObject*, TauUpgradeFailure, const std::string&) {
    failed = true;
  });
  up->OnLostFile = TAULostFileEvent(nullptr, [&](TObject*, const std::string&, std::int32_t, bool&) { failed = true; });
  up->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [&](TObject*, bool& restart) {
    restart = false;
    ended = true;
  });
  FigureWatch watch;
  Finish finish{&watch};
  const guint finishing = g_timeout_add(20, ClickFinish, &finish);
  const guint look = g_timeout_add(kLookMs, LookAtFigures, &watch);
  up->CheckUpdate(false);
  ASSERT_TRUE(RunUntil([&] { return ended || failed; }, 30000)) << "the session did not end";
  if (!finish.clicked) g_source_remove(finishing);
  g_source_remove(look);
  RunUntil([&] { return !up->Running(); }, 2000);
  up->Free();
  RunUntil([] { return auAutoUpgraderWizardForm == nullptr; }, 1000);
  ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);

  ASSERT_FALSE(failed);
  ASSERT_TRUE(ended);
  EXPECT_EQ(lastBytes, kFileBytes);
  EXPECT_EQ(fs::file_size(fs::path(folder.path()) / "Qorv.exe.uTMP"), static_cast<std::uintmax_t>(kFileBytes));
  // Counted per whole second from the first event; the last, partial
  // second is left out.
  ASSERT_FALSE(events.empty());
  std::vector<int> perSecond;
  for (const auto& at : events) {
    const auto second = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(at - events[0]).count());
    if (perSecond.size() <= second) perSecond.resize(second + 1, 0);
    ++perSecond[second];
  }
  perSecond.pop_back();
  ASSERT_GE(perSecond.size(), 2U) << "the link was faster than its rate";
  for (std::size_t s = 0; s < perSecond.size(); ++s) {
    SCOPED_TRACE("second " + std::to_string(s));
    EXPECT_GE(perSecond[s], kEventsPerSecond);
  }
  // The wizard shows fewer figures than the events bring, but its bar
  // moves from the file's start to its end with no pause longer than the
  // interval (the look's own period allowed for).
  ASSERT_GE(watch.moves.size(), 2U);
  EXPECT_EQ(watch.shown, 100);
  long longest = 0;
  for (std::size_t i = 1; i < watch.moves.size(); ++i)
    longest = std::max<long>(
        longest, static_cast<long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(watch.moves[i] - watch.moves[i - 1]).count()));
  EXPECT_LE(longest, kLongestFigureGapMs + static_cast<long>(kLookMs)) << watch.moves.size() << " moves";
  EXPECT_LT(watch.moves.size(), events.size()) << "the wizard showed every block's figures";
}

}  // namespace
