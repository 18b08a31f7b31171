// The signal wait on the main loop, the online test, the browser lookup and
// closing the application: the helpers that reach the system and the loop.
#include <cstring>
#include <optional>

#include "platform/core/SysUtils.h"
#include "platform/messages/Events.h"
#include "platform/messages/Messages.h"
#include "platform/system/Environment.h"
#include "platform/system/Process.h"
#include "platform/system/Registry.h"
#include "platform/ui/Forms.h"
#include "support/auUtils.h"

namespace qorv {

using namespace platform;

// --- Signal wait -----------------------------------------------------------

void WaitForSignal(HANDLE& Signal, std::uint32_t Timeout, bool StopWhenTerminating) {
  // 0 means wait forever; any other value is a limit in milliseconds applied to each wait, so
  // every message restarts the timeout.
  const DWORD limit = Timeout == 0 ? INFINITE : Timeout;
  // A manual-reset, initially unsignalled event. Its handle is published through Signal so that a
  // SetSignal call during the loop ends the wait.
  HANDLE event = CreateEvent(nullptr, /*manualReset=*/1, /*initialState=*/0, nullptr);
  Signal = event;
  if (event != nullptr) {
    try {
      for (;;) {
        // Checked before every wait, so a terminating application ends the wait once the current
        // messages are handled.
        if (StopWhenTerminating && ApplicationTerminated()) break;
        const DWORD woke = MsgWaitForMultipleObjects(1, &event, /*waitAll=*/0, limit, QS_ALLINPUT);
        // Only WAIT_OBJECT_0 + 1 (input arrived) keeps looping; the event being set, a timeout or
        // a failure all end the wait.
        if (woke != WAIT_OBJECT_0 + 1) break;
        ProcessMessages();
      }
    } catch (...) {
      // On an exception from message handling the event is closed and Signal reset before
      // rethrowing, so SetSignal never reaches a closed handle.
      CloseHandle(event);
      Signal = INVALID_HANDLE_VALUE;
      throw;
    }
    CloseHandle(event);
  }
  // Signal ends as INVALID_HANDLE_VALUE, which SetSignal ignores; this also holds when the event
  // could not be created.
  Signal = INVALID_HANDLE_VALUE;
}

void SetSignal(HANDLE& Signal) {
  // Both a null handle and INVALID_HANDLE_VALUE mean that no wait is in progress.
  if (Signal != INVALID_HANDLE_VALUE && Signal != nullptr) SetEvent(Signal);
}

// --- Online test, browser ----------------------------------------------------

namespace {

// The default value of Root\Path; false when the key does not open or the
// value is not text.
bool ReadDefaultValue(HKEY root, const std::string& path, std::string& value) {
  std::int32_t size = 0;
  // The first call only asks for the size; a size of 0 still gets a one-byte buffer.
  if (RegQueryValue(root, path.c_str(), nullptr, &size) != ERROR_SUCCESS) return false;
  std::string buffer(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  size = static_cast<std::int32_t>(buffer.size());
  if (RegQueryValue(root, path.c_str(), buffer.data(), &size) != ERROR_SUCCESS) return false;
  // Cuts at the first zero byte, dropping the terminator counted in size.
  buffer.resize(std::strlen(buffer.c_str()));
  value = buffer;
  return true;
}

bool KeyOpens(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

namespace {

std::optional<std::vector<std::string>>& TestIPv4Addresses() {
  // A function-local static shared by every caller; while it is set, its list replaces the
  // system's addresses in HasNonLoopbackAddress.
  static std::optional<std::vector<std::string>> addresses;
  return addresses;
}

}  // namespace

void SetTestIPv4Addresses(const std::vector<std::string>& Addresses) { TestIPv4Addresses() = Addresses; }

void ClearTestIPv4Addresses() { TestIPv4Addresses().reset(); }

bool HasNonLoopbackAddress() {
  const auto& test = TestIPv4Addresses();
  const std::vector<std::string> addresses = test ? *test : LocalHostIPv4Addresses();
  if (addresses.empty()) return false;
  const std::string& last = addresses.back();
  return !last.empty() && last != "127.0.0.1";
}

bool IsOnline() {
  HKEY key = nullptr;
  // When the remote-access key or its value cannot be read, the address test decides.
  if (RegOpenKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\RemoteAccess", &key) != ERROR_SUCCESS)
    return HasNonLoopbackAddress();
  unsigned char data[4] = {};
  DWORD size = sizeof data;
  const LSTATUS status = RegQueryValueEx(key, "Remote Connection", nullptr, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return HasNonLoopbackAddress();
  // Online only when the first byte of the value is 1.
  return data[0] == 1;
}

std::string GetAssociatedProgram(const std::string& Ext) {
  std::string result;
  // "" and "." have no association.
  if (Ext.empty() || Ext == ".") return result;

  std::string fileType;
  HKEY extKey = nullptr;
  const bool extOpened = RegOpenKey(HKEY_CLASSES_ROOT, Ext.c_str(), &extKey) == ERROR_SUCCESS;
  // When the extension key does not open, the default value of HKEY_CLASSES_ROOT itself is read
  // instead.
  const bool read = ReadDefaultValue(extOpened ? extKey : HKEY_CLASSES_ROOT, "", fileType);
  if (extOpened) RegCloseKey(extKey);
  if (!read || fileType.empty()) return result;

  // The type name T read from the extension becomes the path "\T" under HKEY_CLASSES_ROOT.
  const std::string typeKey = "\\" + fileType;
  if (!KeyOpens(typeKey)) return result;

  const std::string openCommand = typeKey + "\\shell\\open\\command";
  // shell\open\command is preferred; only when it does not open are the other verbs searched.
  if (KeyOpens(openCommand)) {
    if (!ReadDefaultValue(HKEY_CLASSES_ROOT, openCommand, result)) return {};
  } else {
    const std::string shellKey = typeKey + "\\shell\\";
    HKEY shell = nullptr;
    if (RegOpenKey(HKEY_CLASSES_ROOT, shellKey.c_str(), &shell) == ERROR_SUCCESS) {
      std::vector<std::string> verbs;
      char name[256];
      for (DWORD i = 0; RegEnumKey(shell, i, name, sizeof name) == ERROR_SUCCESS; ++i) verbs.emplace_back(name);
      RegCloseKey(shell);
      const std::string* verb = nullptr;
      // The first verb whose lower-cased name contains "open" is taken, so "OpenNew" qualifies
      // too; its command is read only if that key opens.
      for (const std::string& v : verbs)
        if (LowerCase(v).find("open") != std::string::npos) {
          verb = &v;
          break;
        }
      if (verb != nullptr) {
        const std::string command = shellKey + *verb + "\\command";
        if (KeyOpens(command)) ReadDefaultValue(HKEY_CLASSES_ROOT, command, result);
      } else {
        // With no open-like verb, the verbs are tried in enumeration order until one gives a
        // command. A verb whose command key opens but has no text value stops the search.
        for (const std::string& v : verbs) {
          if (!result.empty()) break;
          const std::string command = shellKey + v + "\\command";
          if (KeyOpens(command) && !ReadDefaultValue(HKEY_CLASSES_ROOT, command, result)) break;
        }
      }
    }
  }
  std::string params;
  // Only the program part is returned; the parameters that follow it are discarded.
  SplitCommandLine(result, params);
  return result;
}

void OpenURL(std::string URL, bool UseBrowserProgram) {
  if (URL.find("://") == std::string::npos) URL = "http://" + URL;
  if (UseBrowserProgram) {
    const std::string program = GetAssociatedProgram(".html");
    if (!program.empty()) {
      // One word, whatever the URL holds, so that it cannot add arguments to
      // the browser's command line.
      ShellExecute(nullptr, "open", program.c_str(), QuoteCommandLineWord(URL, QuoteMode::Always).c_str(), nullptr, SW_SHOWNORMAL);
      return;
    }
  }
  // Without a browser program, or when none was asked for, the shell opens the URL by its own
  // association.
  ShellExecute(nullptr, "open", URL.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CloseApplication() {
  // The main form is closed first so its close handling runs; Terminate then ends the application
  // whether or not a main form exists.
  if (platform::Application->MainForm() != nullptr) platform::Application->MainForm()->Close();
  platform::Application->Terminate();
}

}  // namespace qorv
