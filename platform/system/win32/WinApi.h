// The Windows system headers, made to live beside the layer's names.
//
// The layer declares, inside namespace qorv::platform, functions and types
// that bear the names of the system's (CreateFile, FindFirstFile,
// WIN32_FIND_DATA, ...). <windows.h> defines many of those names as macros
// that pick the ANSI or wide form (CreateFile -> CreateFileA), which would
// rename the layer's own declarations and calls. A Windows source of any area
// therefore includes the layer's headers first, then any further system
// headers it needs (<winsock2.h> before this one, <shellapi.h>, ...), and
// this header LAST: it includes <windows.h> and removes the macros that
// collide. The system's calls are then written with their explicit form and
// the global scope (::CreateFileA), the layer's without either.
//
// INVALID_HANDLE_VALUE is removed too: the layer's is a KernelObject pointer,
// the system's a void pointer, and a source must say which it means; the
// system's is kInvalidSystemHandle below. The numeric constants (GENERIC_READ,
// ERROR_*, FILE_ATTRIBUTE_*, ...) stay: the layer gives them the same values,
// so either spelling means the same number. The system's macros that name a
// system type inside them (HKEY_CURRENT_USER is "((HKEY) ...)") must be used
// outside namespace qorv::platform, where HKEY, HANDLE and DWORD are the
// system's and not the layer's; platform/system/win32/Registry.cpp keeps its
// roots in a table at global scope for that reason.
#pragma once

#ifndef _WIN32
#error "platform/system/win32/WinApi.h is for the Windows backend only"
#endif

#include <windows.h>

// Names of calls (the A/W pickers).
#undef CreateFile
#undef DeleteFile
#undef MoveFile
#undef MoveFileEx
#undef GetFileAttributes
#undef SetFileAttributes
#undef FindFirstFile
#undef FindNextFile
#undef CreateDirectory
#undef RemoveDirectory
#undef GetDiskFreeSpaceEx
#undef GetTempPath
#undef GetModuleFileName
#undef ShellExecute
#undef FindResource
#undef LoadString
#undef RegOpenKey
#undef RegOpenKeyEx
#undef RegQueryValue
#undef RegQueryValueEx
#undef RegEnumKey
#undef RegEnumKeyEx
#undef CopyFile
#undef GetCommandLine
#undef CreateProcess
#undef CreateEvent
#undef MessageBox
#undef SendMessage
#undef PostMessage
#undef GetMessage
#undef PeekMessage
#undef DispatchMessage
#undef DefWindowProc
#undef CreateWindowEx
#undef RegisterClass
#undef RegisterClassEx
#undef LoadIcon
#undef LoadCursor
#undef SetWindowText
#undef GetWindowText
#undef GetComputerName
#undef GetUserName
#undef FormatMessage
#undef OutputDebugString
#undef GetEnvironmentVariable
#undef SetEnvironmentVariable
#undef ExpandEnvironmentStrings
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef GetFullPathName
#undef GetShortPathName
#undef GetLongPathName
#undef GetWindowsDirectory
#undef GetSystemDirectory
#undef CreateMutex
#undef OpenMutex
#undef CreateSemaphore
#undef CreateFileMapping
#undef OpenFileMapping
#undef LoadLibrary
#undef GetModuleHandle
// Names of types.
#undef WIN32_FIND_DATA
#undef STARTUPINFO
#undef OSVERSIONINFO
#undef WNDCLASS
#undef WNDCLASSEX
// The one value whose type differs between the layer and the system.
#undef INVALID_HANDLE_VALUE

namespace qorv::platform::win32 {

// The system's failure value of CreateFileA, FindFirstFileA and the like.
inline ::HANDLE const kInvalidSystemHandle = reinterpret_cast<::HANDLE>(static_cast<::LONG_PTR>(-1));

}  // namespace qorv::platform::win32
