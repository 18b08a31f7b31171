// The toolkit part of the backend chooser on Windows. The windows of the
// system's own toolkit come with a later backend; until then every process
// runs on the headless backend, and asking for GTK fails as it does on a
// Linux machine without a display.
#include <memory>
#include <string>

#include "platform/ui/UIInternal.h"

namespace qorv::platform::detail {

std::unique_ptr<UIBackend> ChooseToolkitBackend(std::string_view) { return nullptr; }

std::unique_ptr<UIBackend> MakeToolkitBackend(UIBackendKind, std::string& WhyNot) {
  WhyNot = "The GTK backend cannot start: this system has no GTK";
  return nullptr;
}

}  // namespace qorv::platform::detail
