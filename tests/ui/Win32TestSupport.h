// What the test programs of real Windows windows share (the UI backend's
// and the browser host's, Windows build only): the system's windows backend
// for the whole program, and a wait that keeps the main thread's messages
// going. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"

namespace qorv::platform::testing {

// Chooses the backend of the system's own windows before anything is made;
// Extra runs after the application's start (e.g. to register classes).
class WindowsEnvironment : public ::testing::Environment {
public:
  explicit WindowsEnvironment(std::function<void()> Extra = {}) : extra_(std::move(Extra)) {}
  void SetUp() override {
    SetUIBackend(UIBackendKind::Windows);
    Application->Initialize();
    if (extra_) extra_();
  }

private:
  std::function<void()> extra_;
};

// Runs the main thread's messages until Done or Ms milliseconds passed.
// It polls rather than blocks in the loop: the windows under test may post
// nothing once the condition holds.
inline bool RunMessagesUntil(const std::function<bool()>& Done, int Ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done() && std::chrono::steady_clock::now() < end) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Done();
}

}  // namespace qorv::platform::testing
