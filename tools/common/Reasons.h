// The reason a file operation of the layer failed, worded for the command
// line of this system. The layer keeps the last-error codes, and texts, of
// the system the launcher was designed for ("The system cannot find the file
// specified."), which its dialogs show; a tool run from a shell says what
// the shell's own programs say ("No such file or directory").
//
// Threads: any; reads the calling thread's last error only when asked to.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/Errors.h"

namespace qorv::tools {

// The system's text for the errno value the layer's code stands for; codes
// without one get "error <code>".
inline std::string SystemReason(platform::DWORD code) {
  using namespace qorv::platform;
  int value = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND: value = ENOENT; break;
    case ERROR_PATH_NOT_FOUND: value = ENOTDIR; break;
    case ERROR_ACCESS_DENIED: value = EACCES; break;
    case ERROR_SHARING_VIOLATION: value = ETXTBSY; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: value = EEXIST; break;
    case ERROR_TOO_MANY_OPEN_FILES: value = EMFILE; break;
    case ERROR_NOT_ENOUGH_MEMORY: value = ENOMEM; break;
    case ERROR_INVALID_HANDLE: value = EBADF; break;
    case ERROR_INVALID_PARAMETER: value = EINVAL; break;
    case ERROR_DISK_FULL: value = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: value = ENAMETOOLONG; break;
    case ERROR_DIR_NOT_EMPTY: value = ENOTEMPTY; break;
    case ERROR_NOT_SAME_DEVICE: value = EXDEV; break;
    case ERROR_NOT_SUPPORTED: value = ENOTSUP; break;
    case ERROR_IO_DEVICE: value = EIO; break;
    case ERROR_BAD_EXE_FORMAT: value = ENOEXEC; break;
    case ERROR_CANT_RESOLVE_FILENAME: value = ELOOP; break;
    case ERROR_BROKEN_PIPE: value = EPIPE; break;
    default: return "error " + std::to_string(code);
  }
  return std::strerror(value);
}

inline std::string LastSystemReason() { return SystemReason(platform::GetLastError()); }

}  // namespace qorv::tools
