// Runs one whole upgrade session as the launcher does, with the download
// wizard open on the real toolkit (so it needs a display), and prints what
// the session cost.
//
//   qorv_session_bench INFO_URL FOLDER [BLOCKSIZE]
//
// FOLDER stands in for the program's folder: the pending files land there.
// The information file must announce a version newer than 1.0.0.6.
// BLOCKSIZE is the component's TransferBufferSize: the script passes the
// launcher's stored value; without it the component keeps its default.
//
// Output: one line "bytes <n> seconds <s> file_seconds <f> cpu_ms <c>
// blocks <b>". The seconds run from the information file's request to the
// last OnFileDone, file_seconds from the last file's OnFileStart to its
// OnFileDone; cpu_ms is the processor time (user and system, every thread)
// of that same span. The wizard's closing page is answered by its OK
// button, so that the session ends as a user ends it. Exit 0 only when the
// session reached OnEndUpgrade with every file.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "platform/messages/Messages.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "support/auUtils.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderWizard.h"

namespace {

using namespace qorv;
using namespace qorv::platform;

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The closing page is up once the component waits for it; the click comes
// from the loop that wait runs.
gboolean ClickFinish(gpointer) {
  if (auAutoUpgraderWizardForm != nullptr && auAutoUpgraderWizardForm->FinishBtn->Enabled())
    auAutoUpgraderWizardForm->FinishBtn->Click();
  return auAutoUpgraderWizardForm != nullptr ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: qorv_session_bench INFO_URL FOLDER [BLOCKSIZE]\n");
    return 2;
  }
  std::string folder = argv[2];
  if (folder.empty()) folder = ".";
  if (folder.back() != '/') folder += '/';

  SetUIBackend(UIBackendKind::Gtk);
  AutoUpgraderInitialization();
  Application->Initialize();
  Application->SetTitle("Qorv");
  Application->SetExeName(folder + "Qorv");

  auto* upgrader = new TauAutoUpgrader(nullptr);
  upgrader->InfoFileURL = argv[1];
  upgrader->VersionControl = byNumber;
  upgrader->VersionNumber = "1.0.0.6";
  upgrader->ShowMessages = TauAutoUpgraderShowMessages{};
  if (argc == 4) upgrader->SetTransferBufferSize(static_cast<TauBufferSize>(std::strtoul(argv[3], nullptr, 10)));

  bool ended = false;
  bool lost = false;
  std::int64_t bytes = 0;
  std::uint64_t blocks = 0;
  Clock::time_point start, fileStart, fileDone;
  double cpuStart = 0, cpuDone = 0;
  HANDLE done = nullptr;

  upgrader->OnFileStart =
      TAUFileStartEvent(nullptr, [&](TObject*, const std::string&, std::int32_t, const TDateTime&, bool&) {
        fileStart = Clock::now();
      });
  upgrader->OnProgress = TAUProgressEvent(nullptr, [&](TObject*, const std::string&, std::int32_t, std::int32_t,
                                                       std::int32_t, std::int32_t, std::uint8_t, std::uint8_t,
                                                       float) { ++blocks; });
  upgrader->OnFileDone = TAUFileDoneEvent(nullptr, [&](TObject*, const std::string& name) {
    fileDone = Clock::now();
    cpuDone = CpuSeconds();
    bytes += GetFileSize64(name);
    g_timeout_add(20, ClickFinish, nullptr);
  });
  auto lostOne = [&](TObject*) {
    lost = true;
    SetSignal(done);
  };
  upgrader->OnLostFile = TAULostFileEvent(nullptr, [&](TObject*, const std::string& url, std::int32_t code, bool&) {
    std::fprintf(stderr, "qorv_session_bench: %s lost (%d)\n", url.c_str(), code);
    lost = true;
  });
  upgrader->OnAborted = TNotifyEvent(nullptr, lostOne);
  upgrader->OnConnLost = TNotifyEvent(nullptr, lostOne);
  upgrader->OnNoInfoFile = TNotifyEvent(nullptr, lostOne);
  upgrader->OnNoUpdateAvailable = TNotifyEvent(nullptr, lostOne);
  upgrader->OnHostUnreachable =
      TAUHostUnreachableEvent(nullptr, [&](TObject* sender, const std::string&, const std::string&) { lostOne(sender); });
  upgrader->OnUpgradeFailed =
      TAUUpgradeFailedEvent(nullptr, [&](TObject* sender, TauUpgradeFailure, const std::string&) { lostOne(sender); });
  upgrader->OnEndUpgrade = TAUEndUpgradeEvent(nullptr, [&](TObject*, bool& restart) {
    restart = false;
    ended = true;
    SetSignal(done);
  });

  start = Clock::now();
  cpuStart = CpuSeconds();
  upgrader->CheckUpdate(false);
  if (!ended && !lost) WaitForSignal(done, 300000, true);
  const bool complete = ended && !lost && bytes > 0;
  if (!ended && !lost) {
    std::fprintf(stderr, "qorv_session_bench: the session did not end within 300 s\n");
    upgrader->StopTransfer();
  }
  upgrader->Free();
  DoneApplication();
  if (!complete) return 1;

  const double seconds = std::chrono::duration<double>(fileDone - start).count();
  const double fileSeconds = std::chrono::duration<double>(fileDone - fileStart).count();
  std::printf("bytes %lld seconds %.4f file_seconds %.4f cpu_ms %.1f blocks %llu\n", static_cast<long long>(bytes),
              seconds, fileSeconds, (cpuDone - cpuStart) * 1000.0, static_cast<unsigned long long>(blocks));
  return 0;
}
