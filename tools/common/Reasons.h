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

// The layer's codes and the errno values they stand for.
struct CodeAndErrno {
  platform::DWORD code;
  int value;
};
inline constexpr CodeAndErrno kSystemReasons[] = {
    {platform::ERROR_FILE_NOT_FOUND, ENOENT},       {platform::ERROR_PATH_NOT_FOUND, ENOENT},
    {platform::ERROR_ACCESS_DENIED, EACCES},        {platform::ERROR_SHARING_VIOLATION, ETXTBSY},
    {platform::ERROR_FILE_EXISTS, EEXIST},          {platform::ERROR_ALREADY_EXISTS, EEXIST},
    {platform::ERROR_TOO_MANY_OPEN_FILES, EMFILE},  {platform::ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {platform::ERROR_INVALID_HANDLE, EBADF},        {platform::ERROR_INVALID_PARAMETER, EINVAL},
    {platform::ERROR_DISK_FULL, ENOSPC},            {platform::ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {platform::ERROR_DIR_NOT_EMPTY, ENOTEMPTY},     {platform::ERROR_NOT_SAME_DEVICE, EXDEV},
    {platform::ERROR_NOT_SUPPORTED, ENOTSUP},       {platform::ERROR_IO_DEVICE, EIO},
    {platform::ERROR_BAD_EXE_FORMAT, ENOEXEC},      {platform::ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {platform::ERROR_BROKEN_PIPE, EPIPE},
};

// The system's text for the errno value the layer's code stands for; codes
// without one get "error <code>".
inline std::string SystemReason(platform::DWORD code) {
  for (const CodeAndErrno& row : kSystemReasons)
    if (row.code == code) return std::strerror(row.value);
  return "error " + std::to_string(code);
}

// A reason the components composed ("Cannot create file \"...\". <the
// layer's text>") with each of the layer's texts in the system's words.
inline std::string InSystemWords(std::string text) {
  for (const CodeAndErrno& row : kSystemReasons) {
    const std::string layer = platform::SysErrorMessage(row.code);
    if (layer.empty()) continue;
    const std::string system = std::strerror(row.value);
    for (std::size_t at = text.find(layer); at != std::string::npos; at = text.find(layer, at + system.size()))
      text.replace(at, layer.size(), system);
  }
  return text;
}

inline std::string LastSystemReason() { return SystemReason(platform::GetLastError()); }

}  // namespace qorv::tools
