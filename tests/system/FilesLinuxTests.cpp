// The file calls where Linux keeps the promises itself: attributes in an
// extended attribute, the mode bit of ".exe" files, a creation time that
// cannot be set. The Windows build has its own cases (FilesWindowsTests.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "TempFolder.h"
#include "platform/system/Files.h"

namespace qorv::platform {
namespace {

using test::fileTimeOf;
using test::TempFolder;
using test::writeText;

// Returns whether setxattr accepted a user attribute on a scratch file, which is removed either
// way; the attribute tests skip when the folder's file system refuses.
bool xattrsWork(const std::string& folder) {
  const std::string probe = folder + "/.xattr-probe";
  writeText(probe, "x");
  const bool ok = ::setxattr(probe.c_str(), "user.qorv.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return ok;
}

TEST(Files, AttributesRoundTrip) {
  TempFolder dir;
  if (!xattrsWork(dir.path())) GTEST_SKIP() << "no user extended attributes on " << dir.path();
  const std::string name = dir / "download.dat";
  writeText(name, "x");
  // A new file with no stored attributes reads as FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(GetFileAttributes(name.c_str()), FILE_ATTRIBUTE_NORMAL);

  struct Row {
    DWORD set;
    DWORD expected;
  };
  // The rows run in order on the same file, and each set replaces the earlier bits: after
  // HIDDEN|ARCHIVE, setting ARCHIVE|TEMPORARY reads back without HIDDEN. Setting 0 reads as
  // NORMAL, and DIRECTORY is dropped on a regular file.
  const Row rows[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY},
      {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_OFFLINE, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_OFFLINE},
      {0, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("set " + std::to_string(row.set));
    ASSERT_TRUE(SetFileAttributes(name.c_str(), row.set));
    EXPECT_EQ(GetFileAttributes(name.c_str()), row.expected);
    // The directory search reports the same bits.
    WIN32_FIND_DATA data{};
    // Searching for the exact name finds just this one entry, whose attributes must match the ones
    // GetFileAttributes gave.
    HANDLE search = FindFirstFile(name.c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, row.expected);
    FindClose(search);
  }
  // The folder itself reads as DIRECTORY alone.
  EXPECT_EQ(GetFileAttributes(dir.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
}


// Attributes passed to CreateFile are stored when the file is created, and a name ending in ".exe"
// also gets the owner's execute bit.
TEST(Files, CreationAppliesAttributes) {
  TempFolder dir;
  if (!xattrsWork(dir.path())) GTEST_SKIP() << "no user extended attributes on " << dir.path();
  const std::string name = dir / "Upgrader3.exe";
  HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributes(name.c_str()), FILE_ATTRIBUTE_TEMPORARY);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0U) << "a .exe file is created runnable";
}


// All the calls go through one write handle; the creation time read before SetFileTime gives a
// floor for the value read afterwards.
TEST(Files, WriteAndAccessTimesAreSetCreationTimeIsKept) {
  TempFolder dir;
  const std::string name = dir / "dated.bin";
  writeText(name, "x");
  HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME creationBefore{};
  ASSERT_TRUE(GetFileTime(h, &creationBefore, nullptr, nullptr));
  // fileTimeOf takes year, month, day and hour; the written time is deliberately earlier than the
  // others, so no ordering between the times is assumed.
  const FILETIME created = fileTimeOf(2001, 2, 3, 4);
  const FILETIME accessed = fileTimeOf(2002, 3, 4, 5);
  const FILETIME written = fileTimeOf(1994, 11, 6, 8);
  ASSERT_TRUE(SetFileTime(h, &created, &accessed, &written));
  FILETIME c{};
  FILETIME a{};
  FILETIME w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(FileTimeToUInt64(w), FileTimeToUInt64(written));
  EXPECT_EQ(FileTimeToUInt64(a), FileTimeToUInt64(accessed));
  // Linux cannot set a creation time: the birth time (or the change time)
  // is what the file system keeps, never the requested value.
  EXPECT_NE(FileTimeToUInt64(c), FileTimeToUInt64(created));
  EXPECT_GE(FileTimeToUInt64(c), FileTimeToUInt64(creationBefore) - 1);
  // Null keeps a time.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &accessed));
  // The access time still equals accessed, which shows the null arguments left it unchanged, while
  // the write time took the value passed in.
  ASSERT_TRUE(GetFileTime(h, nullptr, &a, &w));
  EXPECT_EQ(FileTimeToUInt64(w), FileTimeToUInt64(accessed));
  EXPECT_EQ(FileTimeToUInt64(a), FileTimeToUInt64(accessed));
  CloseHandle(h);
  // SetFileTime needs write access.
  h = CreateFile(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // h now holds a handle opened for reading only, so the refusal comes from the handle's access,
  // not from the file, which the earlier handle could change.
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &written));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}


}  // namespace
}  // namespace qorv::platform
