// The machine and the user's session on Windows: the system's temporary and
// local application-data folders, its language setting, the computer's name
// and the addresses of its network adapters.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/Environment.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shlobj.h>

#include "platform/system/win32/WinApi.h"

namespace qorv::platform {

namespace {

// Adds a backslash unless the path already ends in either separator; an empty path becomes "\".
std::string withSeparator(std::string path) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path.push_back('\\');
  return path;
}

std::string dottedAddress(const ::sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return {};
  ::sockaddr_in in{};
  std::memcpy(&in, address, sizeof in);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&in.sin_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// A linear scan keeps first-seen order; empty texts are ignored.
void addOnce(std::vector<std::string>& list, std::string text) {
  if (text.empty()) return;
  for (const std::string& known : list) {
    if (known == text) return;
  }
  list.push_back(std::move(text));
}

// The resolver needs Winsock started once per process; it is never stopped,
// since other threads may resolve until the process ends.
bool winsockStarted() {
  // A function-local static is initialised once even under concurrent calls; a failed start is
  // remembered and never retried.
  static const bool started = [] {
    ::WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

std::string GetTempPath() {
  char buffer[MAX_PATH + 1] = {};
  const ::DWORD n = ::GetTempPathA(sizeof buffer, buffer);
  // GetTempPathA returns the length without the terminator, or the needed size when the buffer is
  // too small, so a value above MAX_PATH counts as failure.
  if (n == 0 || n > MAX_PATH) return {};
  return withSeparator(std::string(buffer, n));
}

DWORD GetTempPath(DWORD size, char* buffer) {
  const std::string path = GetTempPath();
  if (path.empty()) return 0;
  // As with the system call, a null or short buffer gets the size needed including the terminator;
  // for "C:\Temp\" a size of 8 returns 9, and success returns 8.
  if (buffer == nullptr || path.size() + 1 > size) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

std::string GetStateFolder() {
  char base[MAX_PATH] = {};
  const ::HRESULT result =
      ::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base);
  if (FAILED(result) || base[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  const std::string folder = withSeparator(base) + "qorv";
  // An existing "qorv" entry is accepted here, so the attribute check below refuses one that is a
  // file rather than a folder.
  if (!::CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  const ::DWORD attributes = ::GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder + "\\";
}

LANGID GetSystemDefaultLangID() { return static_cast<LANGID>(::GetSystemDefaultLangID()); }

std::string GetHostName() {
  char name[256] = {};
  ::DWORD size = sizeof name;
  // Size goes in as the buffer's capacity and comes back as the number of characters written,
  // without the terminator.
  if (!::GetComputerNameExA(::ComputerNameDnsHostname, name, &size)) return {};
  return std::string(name, size);
}

std::vector<std::string> ResolveHostIPv4Addresses(const std::string& name) {
  std::vector<std::string> result;
  ::addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ::addrinfo* list = nullptr;
  // An empty name fails without a lookup, and every failure reports ERROR_FILE_NOT_FOUND.
  if (name.empty() || !winsockStarted() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return result;
  }
  for (const ::addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    addOnce(result, dottedAddress(entry->ai_addr));
  }
  ::freeaddrinfo(list);
  return result;
}

std::vector<std::string> LocalHostIPv4Addresses() {
  std::vector<std::string> result;
  // Grown until the adapters' list fits, as the call asks.
  std::vector<unsigned char> buffer(16 * 1024);
  ::ULONG size = static_cast<::ULONG>(buffer.size());
  const ::ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ::ULONG status = ERROR_BUFFER_OVERFLOW;
  // At most four tries, each resizing the buffer to the size the previous call asked for.
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<::IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status == NO_ERROR) {
    for (auto* adapter = reinterpret_cast<::IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
      // Adapters that are down and loopback adapters are skipped, and any remaining 127.x address
      // is dropped as well.
      if (adapter->OperStatus != ::IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
        const std::string text = dottedAddress(unicast->Address.lpSockaddr);
        if (text.rfind("127.", 0) != 0) addOnce(result, text);
      }
    }
  }
  // Callers always get at least one address: the loopback one when nothing else was found.
  if (result.empty()) result.emplace_back("127.0.0.1");
  return result;
}

}  // namespace qorv::platform
