/*
 * Answers the Linux side of the environment queries: a private per-user temporary folder, a
 * private state folder, the system's language, the host name and its IPv4 addresses. Both folder
 * paths run through madePrivateFolder, which creates a missing folder with mode 0700 and then
 * insists it is a real folder owned by the effective user with exactly that mode. On failure the
 * functions return an empty result and set the last error rather than throwing. The language falls
 * back from the locale variables to the distribution's locale files and finally to US English.
 */
#include "platform/system/Environment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorv::platform {

namespace {

// True when Path is a real folder (no symbolic link at its last name)
// owned by us with mode 0700.
bool isPrivateFolder(const std::string& path) {
  // O_NOFOLLOW makes open fail when the last name is a symbolic link, and fstat on the descriptor
  // checks the object that was actually opened rather than looking the path up a second time.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them also makes the
  // folder fail the test.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                  (st.st_mode & 07777) == 0700;
  ::close(fd);
  return ok;
}

bool isFolder(const char* path) {
  struct stat st {};
  // Only absolute paths count, and stat follows links, so a link to a folder is accepted here.
  return path != nullptr && *path == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// Folder, made with mode 0700 when missing, ending in "/"; "" and the last
// error when it cannot be made, or when it is not a private folder of ours.
std::string madePrivateFolder(const std::string& folder) {
  // An existing folder (EEXIST) goes on to the privacy test and is never repaired; a folder owned
  // by another user or with a looser mode gives ERROR_ACCESS_DENIED.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must be usable.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  if (!isPrivateFolder(folder)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return withSlash(folder);
}

}  // namespace

std::string GetTempPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder is used as it is, with no subfolder, and only when it is already private.
  if (runtime != nullptr && *runtime == '/' && isPrivateFolder(runtime)) return withSlash(runtime);

  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = isFolder(tmpdir) ? std::string(tmpdir) : std::string("/tmp");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = base;
  if (folder != "/") folder.push_back('/');
  folder.append("qorv-");
  folder.append(std::to_string(::geteuid()));
  return madePrivateFolder(folder);
}

std::string GetStateFolder() {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return {};
    }
    base = std::string(home) + "/.local/state";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/qorv";
  // Every missing folder on the way, private, as XDG wants its state
  // folder to be.
  for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return {};
    }
  }
  return madePrivateFolder(folder);
}

DWORD GetTempPath(DWORD size, char* buffer) {
  const std::string path = GetTempPath();
  if (path.empty()) return 0;
  // As in the Win32 call, a short or missing buffer returns the size needed including the zero
  // byte, and success returns the length without it. For "/tmp/qorv-1000/" (15 characters), size
  // 15 returns 16, and size 16 copies the path and returns 15.
  if (buffer == nullptr || path.size() + 1 > size) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

namespace {

std::string readLangFromFile(const char* path) {
  // The "e" mode flag opens the file close-on-exec.
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return {};
  char line[512];
  std::string result;
  // Every LANG= line overwrites the result, so the last one wins. A line longer than 511 bytes is
  // read in pieces, and its later pieces are tested as lines of their own.
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.substr(0, 5) != "LANG=") continue;
    text.remove_prefix(5);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // The quotes are removed only when both ends carry the same quote character.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
      text = text.substr(1, text.size() - 2);
    }
    result.assign(text.data(), text.size());
  }
  std::fclose(file);
  return result;
}

}  // namespace


LANGID GetSystemDefaultLangID() {
  // Empty variables are skipped, so an empty LC_ALL does not hide LANG.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LangIdFromLocaleName(value);
  }
  for (const char* path : {"/etc/default/locale", "/etc/locale.conf"}) {
    const std::string value = readLangFromFile(path);
    if (!value.empty()) return LangIdFromLocaleName(value);
  }
  return LANG_ENGLISH_US;
}

std::string GetHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so a truncated name still ends
  // in a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  return name;
}

std::vector<std::string> ResolveHostIPv4Addresses(const std::string& name) {
  std::vector<std::string> result;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  // An empty name is refused without a lookup, and every resolver failure is reported as
  // ERROR_FILE_NOT_FOUND.
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return result;
  }
  for (const struct addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    struct sockaddr_in address {};
    // Copying into a sockaddr_in avoids reading the generic address through a differently typed
    // pointer.
    std::memcpy(&address, entry->ai_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) continue;
    // Duplicates are dropped and the first-seen order is kept. The SOCK_STREAM hint already keeps
    // getaddrinfo from listing each address once per socket type.
    if (std::find(result.begin(), result.end(), text) == result.end()) result.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return result;
}

std::vector<std::string> LocalHostIPv4Addresses() {
  std::vector<std::string> result;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
      struct sockaddr_in address {};
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) continue;
      if (std::find(result.begin(), result.end(), text) == result.end()) result.emplace_back(text);
    }
    ::freeifaddrs(list);
  }
  // The list is never empty: without an address on an interface that is up and not loopback, it
  // holds only the loopback address.
  if (result.empty()) result.emplace_back("127.0.0.1");
  return result;
}

}  // namespace qorv::platform
