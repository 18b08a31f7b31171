// Where the core area meets the system's locale data; each platform has its
// own source (linux/SystemData.cpp, win32/SystemData.cpp). Any thread may call it.
#pragma once

#include "platform/core/SysUtils.h"

namespace qorv::platform {

// The decimal and thousand separators of the locale Name ("" for the
// user's own); the defaults of TFormatSettings and NotFound when the system
// does not know the name.
TFormatSettings LookUpLocale(const char* name, LocaleLookup* result);

}  // namespace qorv::platform
