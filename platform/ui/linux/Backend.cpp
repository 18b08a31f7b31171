// The toolkit part of the backend chooser on Linux: GTK when asked for or
// when a display is there.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/ui/UIInternal.h"

namespace qorv::platform::detail {

std::unique_ptr<UIBackend> ChooseToolkitBackend(std::string_view Choice) {
  bool wantGtk = false;
  if (!Choice.empty()) {
    wantGtk = SameText(Choice, "gtk");
  } else {
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    wantGtk = (d && *d) || (w && *w);
  }
  return wantGtk ? MakeGtkBackend() : nullptr;
}

std::unique_ptr<UIBackend> MakeToolkitBackend(UIBackendKind Kind, std::string& WhyNot) {
  std::unique_ptr<UIBackend> backend;
  if (Kind == UIBackendKind::Windows) {
    WhyNot = "The Windows backend cannot start: this system has no Windows windows";
    return nullptr;
  }
  backend = MakeGtkBackend();
  if (!backend) WhyNot = "The GTK backend cannot start: no display";
  return backend;
}

}  // namespace qorv::platform::detail
