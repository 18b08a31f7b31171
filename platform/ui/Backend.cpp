/*
 * Holds the process's one UI backend in a function-local slot that CurrentUIBackend fills on first
 * use. Before that, SetUIBackend only records a requested kind; afterwards it accepts the same
 * kind and throws on any other. Without a request, QORV_UI decides, and a null toolkit backend
 * falls back to the headless one.
 */
#include "platform/ui/Backend.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/ui/UIInternal.h"

namespace qorv::platform {

namespace {

std::unique_ptr<UIBackend>& backendSlot() {
  static std::unique_ptr<UIBackend> slot;
  return slot;
}

UIBackendKind& requested() {
  static UIBackendKind kind = UIBackendKind::Headless;
  return kind;
}
bool& requestedSet() {
  static bool set = false;
  return set;
}

}  // namespace

void SetUIBackend(UIBackendKind Kind) {
  if (backendSlot()) {
    if (backendSlot()->Kind() != Kind) throw EInvalidOperation("The UI backend is already chosen");
    return;
  }
  requested() = Kind;
  requestedSet() = true;
}

UIBackend& CurrentUIBackend() {
  auto& slot = backendSlot();
  if (slot) return *slot;
  std::unique_ptr<UIBackend> made;
  if (requestedSet()) {
    if (requested() != UIBackendKind::Headless) {
      std::string whyNot;
      made = detail::MakeToolkitBackend(requested(), whyNot);
      // A requested toolkit that cannot start throws here and leaves the slot empty, rather than
      // falling back to the headless backend.
      if (!made) throw EInvalidOperation(whyNot);
    }
  } else {
    const char* env = std::getenv("QORV_UI");
    const std::string choice = env ? env : "";
    if (!SameText(choice, "headless")) made = detail::ChooseToolkitBackend(choice);
  }
  slot = made ? std::move(made) : detail::MakeHeadlessBackend();
  return *slot;
}

UIBackendKind CurrentUIBackendKind() { return CurrentUIBackend().Kind(); }

}  // namespace qorv::platform
