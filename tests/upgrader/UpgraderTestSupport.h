// What the upgrade tests share: reading a file whole, waiting for a file
// another process writes, answering the wizard from the main loop, and the
// places a test gives the upgrade component for its duration (the running
// program's file, which decides the program's folder, and the applier's
// path).
//
// Main thread only, as the component itself. Test code: it may use the
// standard library's file system directly. Both systems, except the small
// file systems, which are mounts and exist on Linux only (ok() is false on
// Windows; tests that need one skip there).
#pragma once

#ifndef _WIN32
#include <glib.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>

#include "platform/messages/Messages.h"
#include "platform/messages/Windows.h"
#include "platform/ui/Forms.h"
#include "tests/servers/ServerProcess.h"
#include "tests/support/TestPlatform.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderWizard.h"

namespace qorv::upgradertest {

using ::qorv::testing::ReadAll;

// Waits for a file another process writes, the loop kept alive meanwhile.
// False when it has not appeared within Limit.
inline bool AppearsWithin(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs Action on the main loop every few milliseconds until it returns true:
// how a test answers the wizard while the session waits in its own loop.
class Poller {
public:
#ifdef _WIN32
  // A timer of a hidden window of the main thread: the system's queue is
  // the one loop every wait of the session runs.
  explicit Poller(std::function<bool()> action)
      : action_(std::move(action)),
        window_(platform::AllocateHWnd(platform::WindowProcedure(
            [this](platform::HWND w, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
              if (message != platform::WM_TIMER) return platform::DefWindowProc(w, message, wParam, lParam);
              if (running_ && action_()) Stop();
              return platform::LRESULT{0};
            }))) {
    running_ = platform::SetTimer(window_, 1, 5, nullptr) != 0;
  }
  ~Poller() {
    Stop();
    platform::DeallocateHWnd(window_);
  }
#else
  // A GLib timeout, not a timer of the message layer: an action that waits
  // in a nested loop (a check started from it) must still see the layer's
  // messages, which a dispatch of the layer's own source would hold back.
  explicit Poller(std::function<bool()> action) : action_(std::move(action)) {
    id_ = g_timeout_add(5, &Poller::tick, this);
  }
  ~Poller() {
    if (id_ != 0) g_source_remove(id_);
  }
#endif
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

private:
#ifdef _WIN32
  void Stop() {
    if (running_) platform::KillTimer(window_, 1);
    running_ = false;
  }
  std::function<bool()> action_;
  platform::HWND window_;
  bool running_ = false;
#else
  static gboolean tick(gpointer self) {
    auto* p = static_cast<Poller*>(self);
    if (!p->action_()) return G_SOURCE_CONTINUE;
    p->id_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::function<bool()> action_;
  guint id_ = 0;
#endif
};

inline bool WizardFinished() {
  return auAutoUpgraderWizardForm != nullptr && !auAutoUpgraderWizardForm->CancelBtn->Enabled();
}

// While it lives, the program runs from Program and writes its applier to
// Applier; the process's own values come back when it goes.
class ProgramPlace {
public:
  ProgramPlace() : savedExe_(platform::Application->ExeName()), savedApplier_(UpgraderPath) {}
  ~ProgramPlace() {
    platform::Application->SetExeName(savedExe_);
    UpgraderPath = savedApplier_;
  }
  ProgramPlace(const ProgramPlace&) = delete;
  ProgramPlace& operator=(const ProgramPlace&) = delete;

  void Set(const std::string& Program, const std::string& Applier) {
    platform::Application->SetExeName(Program);
    UpgraderPath = Applier;
  }

private:
  std::string savedExe_;
  std::string savedApplier_;
};

// A tmpfs of Size mounted on a folder of its own while it lives, read-only
// when asked: a folder that even root cannot write, or a small file system.
// Mounting needs root (the test machine runs the tests as root).
// Windows has no such mount: there ok() is false.
class SmallFileSystem {
public:
  SmallFileSystem(const std::string& at, const std::string& size, bool readOnly) : at_(at) {
    std::filesystem::create_directories(at);
#ifdef _WIN32
    (void)size;
    (void)readOnly;
#else
    const std::string options = "size=" + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
#endif
  }
  ~SmallFileSystem() {
#ifndef _WIN32
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
#endif
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool ok() const { return mounted_; }

private:
  std::string at_;
  bool mounted_ = false;
};

// A stand-in program installed as the running program in a scratch folder
// of the test's own: the program's folder (named FolderName), a folder its
// starts are recorded in (QORV_STANDIN_RECORDS, which the stand-in reads),
// and the applier's place "Upgrader3.exe" beside them. Everything goes when
// it does.
class StandInInstall {
public:
  StandInInstall(const std::string& StandIn, const std::string& FolderName)
      : programFolder(std::filesystem::path(dir_.path()) / FolderName),
        records(std::filesystem::path(dir_.path()) / "records"),
        program(programFolder / "Qorv") {
    std::filesystem::create_directories(programFolder);
    std::filesystem::create_directories(records);
    std::filesystem::copy_file(StandIn, program);
    place_.Set(program.string(), (std::filesystem::path(dir_.path()) / "Upgrader3.exe").string());
    testing::SetEnv("QORV_STANDIN_RECORDS", records.string());
  }
  ~StandInInstall() { testing::UnsetEnv("QORV_STANDIN_RECORDS"); }
  StandInInstall(const StandInInstall&) = delete;
  StandInInstall& operator=(const StandInInstall&) = delete;

  // The scratch folder around everything.
  std::string path() const { return dir_.path(); }

private:
  testing::TempDir dir_;
  ProgramPlace place_;

public:
  const std::filesystem::path programFolder, records, program;
};

}  // namespace qorv::upgradertest
