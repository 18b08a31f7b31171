// What the Windows-only cases of the system area share: whether they run
// under Wine (which keeps some things a real Windows keeps, and not others),
// and the helper program they start.
#pragma once

#include <string>

// Last, after the layer's headers (see WinApi.h).
#include "platform/system/win32/WinApi.h"

namespace qorv::platform::test {

inline bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// windows_helper.exe, built beside the test program.
inline std::string helperProgram() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self);
  return path.substr(0, path.find_last_of("\\/") + 1) + "windows_helper.exe";
}

}  // namespace qorv::platform::test
