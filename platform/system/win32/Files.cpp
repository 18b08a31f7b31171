// Files on Windows: the system's own calls behind the layer's names. A file
// HANDLE is a FileObject that owns the system's handle and closes it when
// CloseHandle deletes the object; a search HANDLE holds the entries read
// when the search started. The system enforces what the Linux backend has to
// imitate (read-only files, sharing, folders that are no files), and sets
// the last error itself; this file only adds what the layer promises beyond
// the system's calls.
#include "platform/system/Files.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qorv::platform {
namespace {

// The layer's constants, read before <windows.h> turns these names into the
// system's macros, and compared with the system's below.
#define QORV_FILE_CONSTANTS(X)                                                                                    \
  X(GENERIC_READ) X(GENERIC_WRITE) X(FILE_SHARE_READ) X(FILE_SHARE_WRITE) X(FILE_SHARE_DELETE) X(CREATE_NEW)      \
  X(CREATE_ALWAYS) X(OPEN_EXISTING) X(OPEN_ALWAYS) X(TRUNCATE_EXISTING) X(FILE_ATTRIBUTE_READONLY)                 \
  X(FILE_ATTRIBUTE_HIDDEN) X(FILE_ATTRIBUTE_SYSTEM) X(FILE_ATTRIBUTE_DIRECTORY) X(FILE_ATTRIBUTE_ARCHIVE)          \
  X(FILE_ATTRIBUTE_NORMAL) X(FILE_ATTRIBUTE_TEMPORARY) X(FILE_ATTRIBUTE_OFFLINE) X(INVALID_FILE_ATTRIBUTES)        \
  X(FILE_BEGIN) X(FILE_CURRENT) X(FILE_END) X(INVALID_SET_FILE_POINTER) X(INVALID_FILE_SIZE)                        \
  X(MOVEFILE_REPLACE_EXISTING) X(MOVEFILE_COPY_ALLOWED) X(MAX_PATH) X(ERROR_FILE_NOT_FOUND) X(ERROR_PATH_NOT_FOUND) \
  X(ERROR_ACCESS_DENIED) X(ERROR_SHARING_VIOLATION) X(ERROR_FILE_EXISTS) X(ERROR_ALREADY_EXISTS)                    \
  X(ERROR_NO_MORE_FILES) X(ERROR_NEGATIVE_SEEK) X(ERROR_DIRECTORY) X(ERROR_NOT_SUPPORTED)
#define QORV_AS_VALUE(name) static_cast<std::uint64_t>(name),
constexpr std::uint64_t kLayerValues[] = {QORV_FILE_CONSTANTS(QORV_AS_VALUE)};

}  // namespace
}  // namespace qorv::platform

#include "platform/system/win32/WinApi.h"

namespace qorv::platform {
namespace {

constexpr std::uint64_t kSystemValues[] = {QORV_FILE_CONSTANTS(QORV_AS_VALUE)};
#undef QORV_AS_VALUE
#undef QORV_FILE_CONSTANTS

constexpr bool sameValues() {
  for (std::size_t i = 0; i < std::size(kLayerValues); ++i) {
    if (kLayerValues[i] != kSystemValues[i]) return false;
  }
  return true;
}
static_assert(sameValues(), "the layer's file constants must be the system's");
static_assert(sizeof(FILETIME) == sizeof(::FILETIME) && offsetof(FILETIME, dwHighDateTime) ==
                                                            offsetof(::FILETIME, dwHighDateTime));

using win32::kInvalidSystemHandle;

// The attribute bits a caller may give or set; the rest are the system's.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_OFFLINE;

class FileObject final : public KernelObject {
public:
  explicit FileObject(::HANDLE handle) : handle_(handle) {}
  ~FileObject() override { ::CloseHandle(handle_); }
  ::HANDLE handle() const { return handle_; }

private:
  ::HANDLE handle_;
};

class SearchObject final : public KernelObject {
public:
  std::vector<WIN32_FIND_DATA> entries;
  std::size_t next = 0;
};

// The system's handle behind File; null with ERROR_INVALID_HANDLE when File
// is no open file of the layer.
::HANDLE systemHandle(HANDLE file) {
  auto* object = file == nullptr || file == INVALID_HANDLE_VALUE ? nullptr : dynamic_cast<FileObject*>(file);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object->handle();
}

const ::FILETIME* systemTime(const FILETIME* time) { return reinterpret_cast<const ::FILETIME*>(time); }
::FILETIME* systemTime(FILETIME* time) { return reinterpret_cast<::FILETIME*>(time); }

bool isEmpty(const char* name) { return name == nullptr || *name == '\0'; }

// Whether Name is an existing read-only file. The system refuses to write,
// cut, delete or replace such a file, but Wine leaves that to the Linux
// permissions, which a process running as root does not meet; the layer
// promises the refusal for every caller, so it asks first.
bool isReadOnlyFile(const char* name) {
  const ::DWORD attributes = ::GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

HANDLE CreateFile(const char* name, DWORD access, DWORD shareMode, const void* /*security*/, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (isEmpty(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool changesData = (access & GENERIC_WRITE) != 0 || disposition == CREATE_ALWAYS ||
                           disposition == TRUNCATE_EXISTING;
  if (changesData && isReadOnlyFile(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const ::HANDLE handle = ::CreateFileA(name, access, shareMode, nullptr, disposition,
                                        flagsAndAttributes & kSettableAttributes, nullptr);
  if (handle == kInvalidSystemHandle) return INVALID_HANDLE_VALUE;
  // The system reports an existing file only for the two dispositions that
  // may meet one; every other success reads ERROR_SUCCESS, as promised.
  const bool mayReportExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if (!mayReportExisting || ::GetLastError() != ERROR_ALREADY_EXISTS) ::SetLastError(ERROR_SUCCESS);
  return new FileObject(handle);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* /*overlapped*/) {
  if (read != nullptr) *read = 0;
  const ::HANDLE handle = systemHandle(file);
  if (handle == nullptr) return 0;
  if (buffer == nullptr && toRead != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ::DWORD done = 0;
  const BOOL ok = ::ReadFile(handle, buffer, toRead, &done, nullptr);
  if (read != nullptr) *read = static_cast<DWORD>(done);
  return ok;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* /*overlapped*/) {
  if (written != nullptr) *written = 0;
  const ::HANDLE handle = systemHandle(file);
  if (handle == nullptr) return 0;
  if (buffer == nullptr && toWrite != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ::DWORD done = 0;
  const BOOL ok = ::WriteFile(handle, buffer, toWrite, &done, nullptr);
  if (written != nullptr) *written = static_cast<DWORD>(done);
  return ok;
}

BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, DWORD method) {
  const ::HANDLE handle = systemHandle(file);
  if (handle == nullptr) return 0;
  ::LARGE_INTEGER move{};
  move.QuadPart = distance;
  ::LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, move, &position, method)) return 0;
  if (newPosition != nullptr) *newPosition = position.QuadPart;
  return 1;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  std::int64_t move = distance;
  if (distanceHigh != nullptr) {
    move = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                     static_cast<DWORD>(distance));
  } else if (const ::HANDLE handle = systemHandle(file); handle != nullptr) {
    // Without a high half the result has to fit in 32 bits, and a position
    // that does not is refused before the file pointer moves.
    std::int64_t base = 0;
    if (method == FILE_CURRENT) SetFilePointerEx(file, 0, &base, FILE_CURRENT);
    ::LARGE_INTEGER size{};
    if (method == FILE_END && ::GetFileSizeEx(handle, &size)) base = size.QuadPart;
    if (base + move > 0xFFFFFFFELL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  }
  std::int64_t position = 0;
  if (!SetFilePointerEx(file, move, &position, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(position) & 0xFFFFFFFFU);
}

BOOL SetEndOfFile(HANDLE file) {
  const ::HANDLE handle = systemHandle(file);
  return handle != nullptr && ::SetEndOfFile(handle) ? 1 : 0;
}

BOOL GetFileSizeEx(HANDLE file, std::int64_t* size) {
  const ::HANDLE handle = systemHandle(file);
  if (handle == nullptr) return 0;
  ::LARGE_INTEGER value{};
  if (!::GetFileSizeEx(handle, &value)) return 0;
  if (size != nullptr) *size = value.QuadPart;
  return 1;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  std::int64_t size = 0;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (high != nullptr) *high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFU);
}

BOOL FlushFileBuffers(HANDLE file) {
  const ::HANDLE handle = systemHandle(file);
  return handle != nullptr && ::FlushFileBuffers(handle) ? 1 : 0;
}

DWORD GetFileAttributes(const char* name) {
  if (isEmpty(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return static_cast<DWORD>(::GetFileAttributesA(name));
}

BOOL SetFileAttributes(const char* name, DWORD attributes) {
  if (isEmpty(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  DWORD bits = attributes & kSettableAttributes & ~FILE_ATTRIBUTE_NORMAL;
  if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesA(name, bits);
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  const ::HANDLE handle = systemHandle(file);
  return handle != nullptr &&
                 ::GetFileTime(handle, systemTime(creation), systemTime(lastAccess), systemTime(lastWrite))
             ? 1
             : 0;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  const ::HANDLE handle = systemHandle(file);
  return handle != nullptr &&
                 ::SetFileTime(handle, systemTime(creation), systemTime(lastAccess), systemTime(lastWrite))
             ? 1
             : 0;
}

namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

void copyFindData(const ::WIN32_FIND_DATAA& from, WIN32_FIND_DATA& to) {
  std::memset(&to, 0, sizeof to);
  to.dwFileAttributes = static_cast<DWORD>(from.dwFileAttributes);
  std::memcpy(&to.ftCreationTime, &from.ftCreationTime, sizeof to.ftCreationTime);
  std::memcpy(&to.ftLastAccessTime, &from.ftLastAccessTime, sizeof to.ftLastAccessTime);
  std::memcpy(&to.ftLastWriteTime, &from.ftLastWriteTime, sizeof to.ftLastWriteTime);
  to.nFileSizeHigh = static_cast<DWORD>(from.nFileSizeHigh);
  to.nFileSizeLow = static_cast<DWORD>(from.nFileSizeLow);
  std::memcpy(to.cFileName, from.cFileName, sizeof to.cFileName);
  to.cFileName[MAX_PATH - 1] = '\0';
}

}  // namespace

HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data) {
  if (isEmpty(pattern) || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string_view text(pattern);
  const auto separator = text.find_last_of("/\\");
  // The system's own matching also tries the short 8.3 names ("*.htm" finds
  // "a.html") and lets "?" match nothing at the end; the layer's rules are
  // MatchesFilePattern's, applied to the long names without regard to letter
  // case, as the file system compares names.
  const std::string namePattern = lowerAscii(separator == std::string_view::npos ? text : text.substr(separator + 1));
  ::WIN32_FIND_DATAA found{};
  const ::HANDLE search = ::FindFirstFileA(pattern, &found);
  if (search == kInvalidSystemHandle) {
    if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto result = std::make_unique<SearchObject>();
  do {
    const std::string_view name(found.cFileName);
    if (name == "." || name == ".." || name.size() >= MAX_PATH) continue;
    if (!MatchesFilePattern(lowerAscii(name), namePattern)) continue;
    WIN32_FIND_DATA entry{};
    copyFindData(found, entry);
    result->entries.push_back(entry);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  if (result->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = result->entries[0];
  result->next = 1;
  SetLastError(ERROR_SUCCESS);
  return result.release();
}

BOOL FindNextFile(HANDLE handle, WIN32_FIND_DATA* data) {
  auto* search = handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr : dynamic_cast<SearchObject*>(handle);
  if (search == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  *data = search->entries[search->next++];
  return 1;
}

BOOL FindClose(HANDLE handle) {
  auto* search = handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr : dynamic_cast<SearchObject*>(handle);
  if (search == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  delete search;
  return 1;
}

BOOL MoveFileEx(const char* existing, const char* newName, DWORD flags) {
  if (isEmpty(existing) || isEmpty(newName)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
    const ::DWORD target = ::GetFileAttributesA(newName);
    if (target != INVALID_FILE_ATTRIBUTES &&
        (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  ::DWORD systemFlags = flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  // A replacing move is how an upgrade puts a file in place: it returns only
  // once the move is on the disk, so a crash never leaves the old name empty.
  if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) systemFlags |= MOVEFILE_WRITE_THROUGH;
  return ::MoveFileExA(existing, newName, systemFlags);
}

BOOL MoveFile(const char* existing, const char* newName) {
  if (isEmpty(existing) || isEmpty(newName)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return ::MoveFileA(existing, newName);
}

BOOL GetDiskFreeSpaceEx(const char* directory, std::uint64_t* freeBytesAvailable, std::uint64_t* totalBytes,
                        std::uint64_t* totalFreeBytes) {
  if (isEmpty(directory)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  ::ULARGE_INTEGER available{};
  ::ULARGE_INTEGER total{};
  ::ULARGE_INTEGER free{};
  if (!::GetDiskFreeSpaceExA(directory, &available, &total, &free)) return 0;
  if (freeBytesAvailable != nullptr) *freeBytesAvailable = available.QuadPart;
  if (totalBytes != nullptr) *totalBytes = total.QuadPart;
  if (totalFreeBytes != nullptr) *totalFreeBytes = free.QuadPart;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

namespace {

bool isPlainFile(const char* name) {
  const ::DWORD attributes = ::GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether the volume that holds Name keeps named streams (NTFS does; Wine's
// view of a Linux file system does not, and would take "name:stream" for a
// file of its own beside Name).
bool volumeKeepsStreams(const char* name) {
  char full[MAX_PATH] = {};
  char volume[MAX_PATH] = {};
  if (::GetFullPathNameA(name, sizeof full, full, nullptr) == 0 ||
      !::GetVolumePathNameA(full, volume, sizeof volume))
    return false;
  ::DWORD flags = 0;
  return ::GetVolumeInformationA(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_NAMED_STREAMS) != 0;
}

// "<name>:qorv.<tag>", or "" for a tag that cannot name a stream.
std::string tagStream(const char* name, const char* tag) {
  if (isEmpty(name) || isEmpty(tag) || std::strpbrk(tag, ":/\\") != nullptr) return {};
  return std::string(name) + ":qorv." + tag;
}

}  // namespace

bool SetFileTag(const char* name, const char* tag, const std::string& value) {
  const std::string stream = tagStream(name, tag);
  // The file must exist first: opening a stream of a missing file would
  // create the file.
  if (stream.empty() || !isPlainFile(name) || !volumeKeepsStreams(name)) return false;
  const ::HANDLE handle =
      ::CreateFileA(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == kInvalidSystemHandle) return false;
  ::DWORD written = 0;
  const bool ok = ::WriteFile(handle, value.data(), static_cast<::DWORD>(value.size()), &written, nullptr) &&
                  written == value.size();
  ::CloseHandle(handle);
  return ok;
}

bool GetFileTag(const char* name, const char* tag, std::string& value) {
  const std::string stream = tagStream(name, tag);
  if (stream.empty() || !isPlainFile(name) || !volumeKeepsStreams(name)) return false;
  const ::HANDLE handle = ::CreateFileA(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == kInvalidSystemHandle) return false;
  // As much as the Linux backend's extended attribute can hold.
  char buffer[4096];
  ::DWORD read = 0;
  const bool ok = ::ReadFile(handle, buffer, sizeof buffer, &read, nullptr) != 0;
  ::CloseHandle(handle);
  if (!ok) return false;
  value.assign(buffer, read);
  return true;
}

bool RestrictToOwner(const char* name) {
  // Nothing to change: see Files.h. The answer still says whether Name is a
  // file this call could have been about.
  if (isEmpty(name) || !isPlainFile(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return true;
}

BOOL DeleteFile(const char* name) {
  if (isEmpty(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (isReadOnlyFile(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return ::DeleteFileA(name);
}

BOOL CreateDirectory(const char* name, const void* /*security*/) {
  if (isEmpty(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return ::CreateDirectoryA(name, nullptr);
}

BOOL RemoveDirectory(const char* name) {
  if (isEmpty(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return ::RemoveDirectoryA(name);
}

bool FileExists(const std::string& name) { return isPlainFile(name.c_str()); }

bool DirectoryExists(const std::string& name) {
  const ::DWORD attributes = ::GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace qorv::platform
