// The registered resource tables, private to the system area.
//
// Resources.cpp keeps what registerStringResources and
// registerBinaryResources were given; the backends look there: on Linux it
// is all there is, on Windows it comes after the program's own Win32
// resources. Both calls may run on any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qorv::platform::resources {

// The first registered text of Id; false when no table has it.
bool FindRegisteredString(unsigned id, std::string& text);
// The first registered binary of that name and type (without regard to
// letter case); empty when none.
std::span<const unsigned char> FindRegisteredBinary(std::string_view name, std::string_view type);

}  // namespace qorv::platform::resources
