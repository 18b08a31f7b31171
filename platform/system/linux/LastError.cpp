// The per-thread last error. Linux has no such value of its own, so the layer
// keeps one per thread.
#include "platform/system/Errors.h"

namespace qorv::platform {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

}  // namespace qorv::platform
