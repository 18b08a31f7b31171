// The one watchdog of the tests: it turns a lost message, event or signal
// into a failure instead of a hang.
//
// A watchdog is armed for a scope and runs on a thread of its own, so it
// fires whatever the test's main thread is blocked in. When the limit
// passes before it is disarmed, it marks itself expired and then, as the
// test asks: records a failure, runs an action on its own thread (things
// any thread may do: set an event or a signal, end the application), runs
// an action on the main thread at the main loop's next iteration (things
// only the main thread may do: end a modal loop), and aborts the process if
// the test is still stuck a while later, so that CTest reports it instead
// of waiting for ever.
//
// Area helpers (tests/messages/TestSupport.h, tests/transfer/
// TransferTestSupport.h, tests/ui/UITestSupport.h) give it the defaults of
// their area; tests use those or this class directly.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <glib.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace qorv::testing {

class Watchdog {
public:
  // What happens when the limit passes; every part is optional, and each
  // setter returns the description for the next one.
  struct Expiry {
    // Recorded as a failure of the running test.
    Expiry& Fail(std::string text) { failure = std::move(text); return *this; }
    // Runs on the watchdog's thread.
    Expiry& OnThread(std::function<void()> action) { onThread = std::move(action); return *this; }
    // Runs on the main thread, at the next iteration of GLib's default main
    // context; never once the watchdog is disarmed. Windows builds have no
    // GLib context: there the action does not run, and a test that needs it
    // relies on its failure and AbortAfter.
    Expiry& OnMainLoop(std::function<void()> action) { onMainLoop = std::move(action); return *this; }
    // The process aborts when the watchdog is still armed this long after
    // it expired; never when unset.
    Expiry& AbortAfter(std::chrono::milliseconds grace) { abortAfter = grace; return *this; }

    std::string failure;
    std::function<void()> onThread;
    std::function<void()> onMainLoop;
    std::optional<std::chrono::milliseconds> abortAfter;
  };

  explicit Watchdog(std::chrono::milliseconds limit, Expiry expiry = {})
      : expiry_(std::move(expiry)), thread_([this, limit] { Run(limit); }) {}
  ~Watchdog() { Disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the watch; a main-loop action not run yet is dropped. Idempotent.
  void Disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
#ifndef _WIN32
      if (pending_ != nullptr) {
        g_source_destroy(pending_);
        g_source_unref(pending_);
        pending_ = nullptr;
      }
#endif
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool Expired() const { return expired_.load(); }

private:
  void Run(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, limit, [this] { return disarmed_; })) return;
    expired_.store(true);
    if (!expiry_.failure.empty()) ADD_FAILURE() << expiry_.failure;
    if (expiry_.onThread) expiry_.onThread();
#ifndef _WIN32
    if (expiry_.onMainLoop) {
      pending_ = g_idle_source_new();
      g_source_set_callback(pending_, &Watchdog::RunOnMainLoop, this, nullptr);
      g_source_attach(pending_, nullptr);
    }
#endif
    if (!expiry_.abortAfter) return;
    if (wake_.wait_for(lock, *expiry_.abortAfter, [this] { return disarmed_; })) return;
    std::fprintf(stderr, "watchdog: test still stuck, aborting\n");
    std::abort();
  }

#ifndef _WIN32
  static gboolean RunOnMainLoop(gpointer self) {
    auto* dog = static_cast<Watchdog*>(self);
    GSource* source = nullptr;
    {
      std::lock_guard lock(dog->mutex_);
      source = std::exchange(dog->pending_, nullptr);
    }
    if (source == nullptr) return G_SOURCE_REMOVE;
    g_source_unref(source);
    dog->expiry_.onMainLoop();
    return G_SOURCE_REMOVE;
  }
#endif

  const Expiry expiry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool disarmed_ = false;            // guarded by mutex_
#ifndef _WIN32
  GSource* pending_ = nullptr;       // guarded by mutex_: the main-loop action, attached
#endif
  std::atomic<bool> expired_{false};
  std::thread thread_;               // last: it starts with everything above in place
};

}  // namespace qorv::testing
