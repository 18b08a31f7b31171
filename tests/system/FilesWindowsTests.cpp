// The file calls where Windows keeps the promises itself: real attribute
// bits, a creation time that can be set, enforced sharing, case-insensitive
// searches, replacing moves, file tags in alternate data streams.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TempFolder.h"
#include "platform/system/Files.h"
#include "WindowsTesting.h"

namespace qorv::platform {
namespace {

using test::fileTimeOf;
using test::readText;
using test::runningUnderWine;
using test::TempFolder;
using test::writeText;

// Each row sets attribute bits through the layer and reads them back three ways: the layer's
// GetFileAttributes, the system's GetFileAttributesA and a directory search. The last row asks for
// FILE_ATTRIBUTE_DIRECTORY on a plain file, and only FILE_ATTRIBUTE_ARCHIVE is expected back, so
// the system drops that bit.
TEST(WindowsFiles, AttributesAreTheSystemsBits) {
  TempFolder dir;
  const std::string name = dir / "download.dat";
  writeText(name, "x");
  // Pairs the bits given to SetFileAttributes with the bits expected back; the two differ only
  // where the system refuses a bit.
  struct Row {
    DWORD set;
    DWORD expected;
  };
  const Row rows[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Row& row : rows) {
    // Puts the decimal value of the set bits into any failure message, so a failing row can be
    // identified.
    SCOPED_TRACE("set " + std::to_string(row.set));
    ASSERT_TRUE(SetFileAttributes(name.c_str(), row.set));
    EXPECT_EQ(GetFileAttributes(name.c_str()), row.expected);
    // The system's own reading agrees, and so does the directory search.
    EXPECT_EQ(::GetFileAttributesA(name.c_str()), row.expected);
    WIN32_FIND_DATA data{};
    // The exact name is used as the pattern, so the search yields this one file. Its attributes
    // come from the directory listing, not from opening the file.
    HANDLE search = FindFirstFile(name.c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, row.expected);
    // Each row's search handle is closed before the next row opens another.
    FindClose(search);
  }
  // FILE_ATTRIBUTE_NORMAL clears what the rows left behind, including the read-only bit from the
  // third row.
  ASSERT_TRUE(SetFileAttributes(name.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes(name.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0U);
  // A real folder still reports the directory bit, so the bit is dropped only for files.
  EXPECT_NE(GetFileAttributes(dir.path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0U);
}

// Creation and write times get different dates, so a swap between the two slots would show. Last
// access is passed as nullptr, so SetFileTime leaves it alone.
TEST(WindowsFiles, CreationTimeIsSet) {
  TempFolder dir;
  const std::string name = dir / "dated.bin";
  writeText(name, "x");
  HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME created = fileTimeOf(2001, 2, 3, 4);
  const FILETIME written = fileTimeOf(1994, 11, 6, 8);
  ASSERT_TRUE(SetFileTime(h, &created, nullptr, &written));
  FILETIME c{};
  FILETIME w{};
  // The times are read back on the same handle before it is closed.
  ASSERT_TRUE(GetFileTime(h, &c, nullptr, &w));
  CloseHandle(h);
  // FILETIME is a two-field struct with no operator==, so both sides are compared as the integers
  // FileTimeToUInt64 gives.
  EXPECT_EQ(FileTimeToUInt64(w), FileTimeToUInt64(written));
  // The write time has already been checked unconditionally. The skip applies only when the
  // creation time differs and the run is under Wine, so a mismatch on Windows still fails on the
  // next line.
  if (FileTimeToUInt64(c) != FileTimeToUInt64(created) && runningUnderWine())
    GTEST_SKIP() << "Wine: the Linux file system below keeps no creation time that can be set";
  EXPECT_EQ(FileTimeToUInt64(c), FileTimeToUInt64(created));
}

TEST(WindowsFiles, SharingModesAreEnforced) {
  TempFolder dir;
  const std::string name = dir / "shared.dat";
  writeText(name, "x");
  // The first handle reads and lets others read, but not write.
  HANDLE first = CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Another reader is let in; a writer is not, since the first handle
  // shares reading only.
  HANDLE reader = CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // The second opener offers to share reading and writing itself, yet is still refused, because
  // the first handle's FILE_SHARE_READ excludes every writer.
  EXPECT_EQ(CreateFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr),
            INVALID_HANDLE_VALUE);
  // Read straight after the failing CreateFile, before any other call can overwrite the error.
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(first);
  // Once the first handle is closed, even an exclusive writer (share mode 0) gets in, so the
  // earlier refusal came from that handle alone.
  HANDLE writer = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST(WindowsFiles, SearchesIgnoreCaseAndShortNames) {
  TempFolder dir;
  // Each file holds its own name as content; only the names matter here.
  for (const char* name : {"a.uTMP", "page.html", "Page2.HTM"}) writeText(dir / name, name);
  struct Row {
    const char* pattern;
    // A set, so the order in which the search returns names does not matter.
    std::set<std::string> expected;
  };
  // "*.UTMP" matches "a.uTMP" across letter case, and "PAGE*" matches both pages.
  const Row rows[] = {
      {"*.UTMP", {"a.uTMP"}},
      // The short name of "page.html" ends in ".HTM"; the layer's rules see
      // only the long name.
      {"*.htm", {"Page2.HTM"}},
      {"PAGE*", {"page.html", "Page2.HTM"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    WIN32_FIND_DATA data{};
    HANDLE search = FindFirstFile((dir / row.pattern).c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::set<std::string> found;
    // do-while, because FindFirstFile has already filled data with the first match.
    do {
      found.insert(data.cFileName);
      // Every match reports an empty short name, which matches the patterns being tested against
      // long names only.
      EXPECT_EQ(data.cAlternateFileName[0], '\0');
    } while (FindNextFile(search, &data));
    FindClose(search);
    EXPECT_EQ(found, row.expected);
  }
}

// "Qorv.exe.uTMP" is moved over "Qorv.exe" with MOVEFILE_REPLACE_EXISTING. The move fails with
// ERROR_ACCESS_DENIED while the target is read-only and when the target is a folder, and succeeds
// once the read-only bit is cleared.
TEST(WindowsFiles, ReplacingMovesRefuseReadOnlyFilesAndFolders) {
  TempFolder dir;
  const std::string pending = dir / "Qorv.exe.uTMP";
  const std::string target = dir / "Qorv.exe";
  writeText(pending, "new");
  writeText(target, "old");
  ASSERT_TRUE(SetFileAttributes(target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileEx(pending.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused move leaves the old content in place.
  EXPECT_EQ(readText(target), "old");
  ASSERT_TRUE(CreateDirectory((dir / "folder").c_str(), nullptr));
  // The pending file survived the first refusal and must survive this one too, because the final
  // move needs it.
  EXPECT_FALSE(MoveFileEx(pending.c_str(), (dir / "folder").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributes(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(MoveFileEx(pending.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(readText(target), "new");
  // The source is gone afterwards, so this was a move and not a copy.
  EXPECT_FALSE(FileExists(pending));
  // The refused attempt left the folder in place.
  EXPECT_TRUE(DirectoryExists(dir / "folder"));
}

TEST(WindowsFiles, TagsLiveInAlternateStreams) {
  TempFolder dir;
  const std::string name = dir / "download.zip";
  writeText(name, "payload");
  // A failed SetFileTag is a skip only under Wine; anywhere else the test fails.
  if (!SetFileTag(name.c_str(), "origin", "https://example.test/a.zip")) {
    if (runningUnderWine()) GTEST_SKIP() << "Wine: its file systems keep no alternate data streams";
    FAIL() << "NTFS keeps alternate data streams";
  }
  std::string value;
  ASSERT_TRUE(GetFileTag(name.c_str(), "origin", value));
  EXPECT_EQ(value, "https://example.test/a.zip");
  // The file's own data is untouched; another tag is not there.
  EXPECT_EQ(readText(name), "payload");
  // A tag that was never set reads as absent.
  EXPECT_FALSE(GetFileTag(name.c_str(), "other", value));
  // The tag is no file of its own beside the file.
  WIN32_FIND_DATA data{};
  // The listing should hold exactly one entry, the file itself, so the tag added nothing visible
  // beside it.
  HANDLE search = FindFirstFile((dir / "*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(data.cFileName), "download.zip");
  EXPECT_FALSE(FindNextFile(search, &data));
  FindClose(search);
}

TEST(WindowsFiles, TagsOfMissingFilesAndBadNamesFail) {
  TempFolder dir;
  // value is preset so the last check can show that the failing GetFileTag left it unwritten.
  std::string value = "unchanged";
  EXPECT_FALSE(GetFileTag((dir / "missing").c_str(), "origin", value));
  EXPECT_FALSE(SetFileTag((dir / "missing").c_str(), "origin", "x"));
  // Opening a stream of a missing file would have made the file.
  EXPECT_FALSE(FileExists(dir / "missing"));
  writeText(dir / "file", "x");
  // The colon is the separator inside stream names, and a tag name containing one is refused.
  EXPECT_FALSE(SetFileTag((dir / "file").c_str(), "a:b", "x"));
  EXPECT_EQ(value, "unchanged");
}

// RestrictToOwner succeeds on an existing file and leaves its content intact. It fails with
// ERROR_FILE_NOT_FOUND on a missing file, and it also fails on a folder, for which no error code
// is checked.
TEST(WindowsFiles, RestrictToOwnerAnswersForFilesOnly) {
  TempFolder dir;
  writeText(dir / "program.exe", "MZ");
  EXPECT_TRUE(RestrictToOwner((dir / "program.exe").c_str()));
  EXPECT_EQ(readText(dir / "program.exe"), "MZ");
  EXPECT_FALSE(RestrictToOwner((dir / "missing.exe").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RestrictToOwner(dir.path().c_str()));
}

TEST(WindowsFiles, LastErrorIsTheSystemsOwn) {
  // The layer's and the system's SetLastError and GetLastError are crossed in both directions, so
  // they must share the same per-thread value.
  SetLastError(ERROR_DISK_FULL);
  EXPECT_EQ(::GetLastError(), ERROR_DISK_FULL);
  ::SetLastError(ERROR_MORE_DATA);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // A failing call of the system's is seen through the layer.
  EXPECT_EQ(::GetFileAttributesA("Z:\\qorv\\missing\\file"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND) << GetLastError();
}

}  // namespace
}  // namespace qorv::platform
