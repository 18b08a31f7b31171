// The toolkit part of the backend chooser on Windows: the system's own
// windows, whatever QORV_UI says but "headless" (which the shared chooser
// handles), when the session's desktop can make a window; headless
// otherwise. Asking for GTK fails as it does on a Linux machine without a
// display.
#include <memory>
#include <string>

#include "platform/ui/UIInternal.h"

namespace qorv::platform::detail {

std::unique_ptr<UIBackend> ChooseToolkitBackend(std::string_view) { return MakeWindowsBackend(); }

std::unique_ptr<UIBackend> MakeToolkitBackend(UIBackendKind Kind, std::string& WhyNot) {
  if (Kind == UIBackendKind::Windows) {
    auto backend = MakeWindowsBackend();
    if (!backend) WhyNot = "The Windows backend cannot start: this desktop makes no windows";
    return backend;
  }
  WhyNot = "The GTK backend cannot start: this system has no GTK";
  return nullptr;
}

}  // namespace qorv::platform::detail
