// Starting programs on Windows, and what the running program knows about
// itself. WinExec goes through CreateProcessA, which reads the command line
// by the same rules as the rest of the layer; the handles of the started
// process are closed at once, since nobody waits for it (Windows keeps no
// zombie). ShellExecute is the system's own.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/Process.h"

namespace qorv::platform {
namespace {
constexpr std::intptr_t kLayerShellErrors[] = {SE_ERR_FNF, SE_ERR_PNF, SE_ERR_ACCESSDENIED, SE_ERR_OOM,
                                               SE_ERR_NOASSOC};
constexpr int kLayerShowModes[] = {SW_HIDE, SW_SHOWNORMAL, SW_SHOW};
}  // namespace
}  // namespace qorv::platform

#include <windows.h>
#include <shellapi.h>

#include "platform/system/win32/WinApi.h"

namespace qorv::platform {
namespace {

static_assert(kLayerShellErrors[0] == SE_ERR_FNF && kLayerShellErrors[1] == SE_ERR_PNF &&
              kLayerShellErrors[2] == SE_ERR_ACCESSDENIED && kLayerShellErrors[3] == SE_ERR_OOM &&
              kLayerShellErrors[4] == SE_ERR_NOASSOC);
static_assert(kLayerShowModes[0] == SW_HIDE && kLayerShowModes[1] == SW_SHOWNORMAL && kLayerShowModes[2] == SW_SHOW);

std::mutex argumentsMutex;
std::vector<std::string>& savedArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
bool argumentsSaved = false;

// WinExec's documented failures; anything else the system says about a
// program that would not start is reported as a missing file.
DWORD startErrorCode(DWORD error, const std::string& program) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: {
      // A missing folder on the way is told apart, as the header promises;
      // the system's answer for it varies.
      const auto separator = program.find_last_of("\\/");
      if (separator != std::string::npos && separator > 0) {
        const ::DWORD folder = ::GetFileAttributesA(program.substr(0, separator).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_PATH_NOT_FOUND;
      }
      return ERROR_FILE_NOT_FOUND;
    }
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED: return error;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT: return ERROR_BAD_FORMAT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return 0;
    default: return ERROR_FILE_NOT_FOUND;
  }
}

}  // namespace

DWORD WinExec(const char* commandLine, int showCommand) {
  if (commandLine == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::vector<std::string> words = SplitCommandLineWords(commandLine);
  if (words.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // CreateProcessA may write into its command line.
  std::vector<char> line(commandLine, commandLine + std::strlen(commandLine) + 1);
  ::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<::WORD>(showCommand);
  ::PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    const DWORD code = startErrorCode(GetLastError(), words[0]);
    SetLastError(code == 0 ? ERROR_NOT_ENOUGH_MEMORY : code);
    return code;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return 33;
}

std::intptr_t ShellExecute(const void* owner, const char* operation, const char* file, const char* parameters,
                           const char* directory, int showCommand) {
  // The layer opens and nothing else, on both platforms.
  if (operation != nullptr && *operation != '\0' && std::strcmp(operation, "open") != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return SE_ERR_NOASSOC;
  }
  if (file == nullptr || *file == '\0') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  const ::HINSTANCE result =
      ::ShellExecuteA(static_cast<::HWND>(const_cast<void*>(owner)), "open", file,
                      parameters != nullptr && *parameters != '\0' ? parameters : nullptr,
                      directory != nullptr && *directory != '\0' ? directory : nullptr, showCommand);
  return reinterpret_cast<std::intptr_t>(result);
}

void SetProgramArguments(int argc, const char* const* argv) {
  std::lock_guard lock(argumentsMutex);
  auto& saved = savedArguments();
  saved.clear();
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) saved.emplace_back(argv[i]);
  argumentsSaved = true;
}

namespace {
std::vector<std::string> programArguments() {
  std::lock_guard lock(argumentsMutex);
  if (!argumentsSaved) {
    // The process's own command line, by the rules the C runtime used to
    // make argv.
    savedArguments() = SplitCommandLineWords(::GetCommandLineA());
    argumentsSaved = true;
  }
  return savedArguments();
}
}  // namespace

int ParamCount() {
  const auto arguments = programArguments();
  return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
}

std::string ParamStr(int index) {
  if (index == 0) return GetModuleFileName();
  const auto arguments = programArguments();
  if (index < 0 || static_cast<std::size_t>(index) >= arguments.size()) return {};
  return arguments[static_cast<std::size_t>(index)];
}

std::string GetModuleFileName() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const ::DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<::DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

DWORD GetModuleFileName(const void* module, char* buffer, DWORD size) {
  if (module != nullptr || buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ::DWORD n = ::GetModuleFileNameA(nullptr, buffer, size);
  // The system leaves the last error alone on success before Vista and on
  // Wine; the layer promises ERROR_SUCCESS.
  // A truncated copy ends in a zero byte and reports the shortage, as the
  // system does since Vista (Wine and older systems leave both out).
  if (n != 0 && n < size) {
    SetLastError(ERROR_SUCCESS);
  } else if (n == size) {
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  return static_cast<DWORD>(n);
}

}  // namespace qorv::platform
