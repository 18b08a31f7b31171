// File attributes, times and sizes, folders, and embedded resources written
// into streams.
#include "platform/core/SysUtils.h"
#include "platform/system/Environment.h"
#include "platform/system/Process.h"
#include "platform/system/Resources.h"
#include "platform/system/Time.h"
#include "support/auUtils.h"

namespace qorv {

using namespace platform;

// Moves application dates, attributes and resources into the file system. SetFileTimes opens an
// existing file and reads its three current times. It replaces each one whose argument is not -1,
// using DateTimeToFileTime (local TDateTime to DOS date and time, then local FILETIME, then
// universal FILETIME), and writes all three back. GetFileSize64, ApplyFileAttributes, FolderExists
// and GetTempFolder are thin wrappers over system calls, and SaveResourceToStream copies a named
// resource into a stream. FileAttributeBits maps the set by enum position, so the six
// TauFileAttribute values must stay in kBits order.
std::uint32_t FileAttributeBits(TauFileAttributes attributes) {
  static constexpr std::uint32_t kBits[] = {
      FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN,    FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_SYSTEM,  FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_OFFLINE,
  };
  std::uint32_t bits = 0;
  for (int i = 0; i < 6; ++i)
    if (attributes.contains(static_cast<TauFileAttribute>(i))) bits |= kBits[i];
  return bits;
}

void DateTimeToFileTime(FILETIME& Time, TDateTime Value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  // An undecodable value leaves Time untouched, so the caller keeps the file's existing time.
  if (!DecodeDate(Value, year, month, day)) return;
  DecodeTime(Value, hour, minute, second, msec);
  // The DOS format stores the year in seven bits counted from 1980, so only 1980-2107 fit; outside
  // that range Time also stays as it was.
  if (year < 1980 || year > 2107) return;
  const auto dosDate = static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
  // DOS time stores seconds halved, so an odd second rounds down: 10:15:37 is written as 10:15:36.
  const auto dosTime = static_cast<WORD>((hour << 11) | (minute << 5) | (second / 2));
  FILETIME local{};
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return;
  // The value is local time and file times are universal: without this the
  // file would carry the server's time shifted by the local zone.
  FILETIME universal{};
  if (!LocalFileTimeToFileTime(&local, &universal)) return;
  Time = universal;
}

bool SetFileTimes(const std::string& FileName, TDateTime Created, TDateTime Written, TDateTime Accessed) {
  HANDLE file = CreateFile(FileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME created{}, accessed{}, written{};
  // The current times are read first so that arguments of -1 keep them unchanged.
  GetFileTime(file, &created, &accessed, &written);
  if (Created != -1) DateTimeToFileTime(created, Created);
  if (Written != -1) DateTimeToFileTime(written, Written);
  if (Accessed != -1) DateTimeToFileTime(accessed, Accessed);
  // The handle is closed whether or not the write succeeded.
  const bool ok = SetFileTime(file, &created, &accessed, &written) != 0;
  CloseHandle(file);
  return ok;
}

std::int64_t GetFileSize64(const std::string& FileName) {
  // A folder is no file; this system would open it and report its entry size.
  if (FolderExists(FileName)) return -1;
  HANDLE file = CreateFile(FileName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  // The size arrives as two 32-bit halves: high 1 and low 0 combine to 4294967296.
  const DWORD low = GetFileSize(file, &high);
  CloseHandle(file);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool ApplyFileAttributes(const std::string& FileName, TauFileAttributes Attributes) {
  // The whole flag word is replaced, so any attribute not in the set is cleared; an empty set
  // passes 0.
  return SetFileAttributes(FileName.c_str(), FileAttributeBits(Attributes)) != 0;
}

bool FolderExists(const std::string& Name) {
  const DWORD attributes = GetFileAttributes(Name.c_str());
  // A path that does not exist gives INVALID_FILE_ATTRIBUTES, and so false.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void GetTempFolder(std::string& Folder) {
  Folder = GetTempPath();
  // Falls back to the folder of the running executable when the temp path is empty or missing.
  if (Folder.empty() || !FolderExists(Folder)) Folder = ExtractFilePath(GetModuleFileName());
}

bool SaveResourceToStream(const char* Name, const char* ResType, TStream* Stream) {
  if (Stream == nullptr || Name == nullptr || ResType == nullptr) return false;
  const auto data = FindResource(Name, ResType);
  // A missing or empty resource fails, as does one too large for WriteBuffer's 32-bit count.
  if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  try {
    Stream->WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  } catch (const std::exception&) {
    // A stream that cannot grow fails with the library's own exceptions as
    // well as with EWriteError.
    return false;
  }
  return true;
}

}  // namespace qorv
