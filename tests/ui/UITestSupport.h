// Shared by the UI tests: the headless backend for the whole binary, and a
// watchdog that ends a loop which would otherwise wait for a lost event.
#pragma once

#include <functional>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/support/Watchdog.h"

namespace qorv::platform::testing {

class HeadlessEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    SetUIBackend(UIBackendKind::Headless);
    Application->Initialize();
  }
};

// Fires once after Ms milliseconds; OnFire runs on the main loop and may
// end a modal loop (set a ModalResult) so that the test fails instead of
// hanging.
class Watchdog : public ::qorv::testing::Watchdog {
public:
  explicit Watchdog(unsigned ms, std::function<void()> onFire = {})
      : ::qorv::testing::Watchdog(std::chrono::milliseconds(ms),
                                  Expiry().OnMainLoop(onFire ? std::move(onFire) : [] {})) {}
  bool Fired() const { return Expired(); }
};

// Runs the loop until Done() or the watchdog fires; true when Done().
inline bool RunUntil(const std::function<bool()>& done, unsigned ms = 5000) {
  Watchdog dog(ms);
  while (!done() && !dog.Fired()) Application->HandleMessage();
  return done();
}

}  // namespace qorv::platform::testing
