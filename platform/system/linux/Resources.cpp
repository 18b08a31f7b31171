// Resources on Linux: the tables the generated sources register are all the
// program has.
#include "platform/system/ResourceTables.h"
#include "platform/system/Resources.h"

namespace qorv::platform {

bool FindStringResource(unsigned id, std::string& text) { return resources::FindRegisteredString(id, text); }

std::span<const unsigned char> FindResource(std::string_view name, std::string_view type) {
  return resources::FindRegisteredBinary(name, type);
}

}  // namespace qorv::platform
