// Shared by the UI tests: the headless backend (and a state folder of its
// own) for the whole binary and what it showed, the fixture of a test on
// the GTK backend, and a watchdog that ends a loop which would otherwise
// wait for a lost event.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <glib.h>
#include <glib/gstdio.h>
#endif
#include <gtest/gtest.h>

#include "platform/messages/Windows.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/support/Watchdog.h"

namespace qorv::platform::testing {

// On Linux it also gives the binary a state folder of its own
// ($XDG_STATE_HOME), so that what the program remembers between starts
// (GetStateFolder) starts empty and never reaches the user's own. Under
// Wine the state folder is the profile's, which no variable moves; the
// Windows build folder's own Wine prefix (scripts/wine-env.sh) keeps it
// away from the user's.
class HeadlessEnvironment : public ::testing::Environment {
public:
#ifdef _WIN32
  void SetUp() override {
    SetUIBackend(UIBackendKind::Headless);
    Application->Initialize();
  }
#else
  void SetUp() override {
    SetUIBackend(UIBackendKind::Headless);
    Application->Initialize();
    stateHome_ = g_dir_make_tmp("qorv-state-XXXXXX", nullptr);
    if (stateHome_ != nullptr) g_setenv("XDG_STATE_HOME", stateHome_, TRUE);
  }
  void TearDown() override {
    if (stateHome_ == nullptr) return;
    g_unsetenv("XDG_STATE_HOME");
    const std::string folder = std::string(stateHome_) + "/qorv";
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir)) g_remove((folder + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(folder.c_str());
    g_rmdir(stateHome_);
    g_free(stateHome_);
    stateHome_ = nullptr;
  }

private:
  gchar* stateHome_ = nullptr;
#endif
};

// A test on the GTK backend, for binaries that run under xvfb-run, which
// gives them a display; without one the test is skipped.
class GtkTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
    SetUIBackend(UIBackendKind::Gtk);
    Application->Initialize();
    ASSERT_EQ(CurrentUIBackendKind(), UIBackendKind::Gtk);
  }
};

// The texts of the message boxes the headless backend has shown since its
// log was last cleared, in order.
inline std::vector<std::string> MessageBoxTexts() {
  std::vector<std::string> texts;
  for (const HeadlessLogEntry& e : HeadlessLog())
    if (e.What == HeadlessLogEntry::MessageBoxShown) texts.push_back(e.Text);
  return texts;
}

// Fires once after Ms milliseconds; OnFire runs on the main loop and may
// end a modal loop (set a ModalResult) so that the test fails instead of
// hanging. Its arrival also ends the main thread's wait for work, so that a
// loop which checks Fired() after each HandleMessage sees it.
#ifdef _WIN32
// Under Wine the main thread waits in the system's queue, which the common
// watchdog's main-loop action does not reach: OnFire goes there as a
// message posted to a hidden window of the main thread, which lives until
// the watchdog's thread has ended. Made and ended on the main thread.
class MainLoopDoor {
protected:
  explicit MainLoopDoor(std::function<void()> action)
      : window_(AllocateHWnd(WindowProcedure(
            [action = std::move(action)](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
              if (message != kFire) return DefWindowProc(window, message, wParam, lParam);
              action();
              return 0;
            }))) {}
  ~MainLoopDoor() { DeallocateHWnd(window_); }
  static constexpr UINT kFire = WM_USER + 1;
  HWND window_;
};

class Watchdog : private MainLoopDoor, public ::qorv::testing::Watchdog {
public:
  explicit Watchdog(unsigned ms, std::function<void()> onFire = {})
      : MainLoopDoor(onFire ? std::move(onFire) : [] {}),
        ::qorv::testing::Watchdog(std::chrono::milliseconds(ms),
                                  Expiry().OnThread([window = window_] { PostMessage(window, kFire, 0, 0); })) {}
  // The thread ends before the window goes.
  ~Watchdog() { Disarm(); }
  bool Fired() const { return Expired(); }
};
#else
class Watchdog : public ::qorv::testing::Watchdog {
public:
  explicit Watchdog(unsigned ms, std::function<void()> onFire = {})
      : ::qorv::testing::Watchdog(std::chrono::milliseconds(ms),
                                  Expiry().OnMainLoop(onFire ? std::move(onFire) : [] {})) {}
  bool Fired() const { return Expired(); }
};
#endif

// Runs Action once on the main loop, at its next turn: a posted message to a
// hidden window of the main thread, made on first use. Main thread only.
inline void PostToMainLoop(std::function<void()> action) {
  static const HWND window = AllocateHWnd(WindowProcedure([](HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_USER + 2) return DefWindowProc(w, message, wParam, lParam);
    std::unique_ptr<std::function<void()>> posted(reinterpret_cast<std::function<void()>*>(wParam));
    (*posted)();
    return LRESULT{0};
  }));
  auto posted = std::make_unique<std::function<void()>>(std::move(action));
  if (PostMessage(window, WM_USER + 2, reinterpret_cast<WPARAM>(posted.get()), 0)) posted.release();
  else ADD_FAILURE() << "cannot post to the main loop";
}

// Runs the loop until Done() or the watchdog fires; true when Done().
inline bool RunUntil(const std::function<bool()>& done, unsigned ms = 5000) {
  Watchdog dog(ms);
  while (!done() && !dog.Fired()) Application->HandleMessage();
  return done();
}

}  // namespace qorv::platform::testing
