// The per-thread last error is the system's own: the layer's calls and the
// system's calls report through one value, so a module reads what the
// underlying call left, with the same numeric codes.
#include "platform/system/Errors.h"
#include "platform/system/win32/WinApi.h"

namespace qorv::platform {

static_assert(ERROR_SHARING_VIOLATION == 32 && ERROR_ALREADY_EXISTS == 183 && ERROR_NO_MORE_FILES == 18 &&
              ERROR_NEGATIVE_SEEK == 131 && ERROR_DIRECTORY == 267 && ERROR_MORE_DATA == 234);

DWORD GetLastError() { return static_cast<DWORD>(::GetLastError()); }
void SetLastError(DWORD code) { ::SetLastError(code); }

}  // namespace qorv::platform
