// Starting programs on Windows: CreateProcessA and ShellExecuteA with the
// helper program, the system's refusals, and the lock a running program
// keeps on its file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/system/Files.h"
#include "platform/system/Process.h"
#include "WindowsTesting.h"

namespace qorv::platform {
namespace {

using test::helperProgram;
using test::readText;
using test::TempFolder;
using test::writeText;

// Waits, at most ten seconds (Wine starts programs slowly), for a started
// program to leave its file.
std::string waitForFile(const std::string& path) {
  // Polled every 20 ms. After the deadline the partial or empty text is returned, so the
  // comparison shows it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = readText(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return readText(path);
}

// A copy of the helper in Folder, under a name with a blank.
std::string helperIn(const TempFolder& dir) {
  // Both the folder and the file name contain a blank, so the quoting of the program path is
  // exercised. The EXPECTs report a failed setup, but the path is still returned.
  const std::string copy = dir / "my folder/the helper.exe";
  EXPECT_TRUE(CreateDirectory((dir / "my folder").c_str(), nullptr));
  // FALSE lets CopyFileA overwrite an existing file. On failure the helper's source path is
  // printed.
  EXPECT_TRUE(::CopyFileA(helperProgram().c_str(), copy.c_str(), FALSE)) << helperProgram();
  return copy;
}

TEST(WindowsProcess, WinExecPassesWordsByTheWordRules) {
  TempFolder dir;
  const std::string helper = helperIn(dir);
  const std::string out = dir / "args.txt";
  // The helper's "write" command takes the output path; the remaining words come back joined with
  // '|', matching the expectation in the Linux test.
  const std::string line = "\"" + helper + "\" write \"" + out + "\" plain \"two words\" a\\\"b \"\"";
  ASSERT_GT(WinExec(line.c_str(), SW_HIDE), 31U);
  EXPECT_EQ(waitForFile(out), "plain|two words|a\"b||\n");
}

// Here the paths are quoted. A plain-text file named .exe gives ERROR_BAD_FORMAT, whereas the
// Linux test expects ERROR_ACCESS_DENIED for its non-executable file.
TEST(WindowsProcess, WinExecReportsWhatTheSystemRefuses) {
  TempFolder dir;
  writeText(dir / "not-a-program.exe", "plain text");
  struct Row {
    std::string line;
    DWORD result;
  };
  const Row rows[] = {
      {"\"" + (dir / "missing-program.exe") + "\"", ERROR_FILE_NOT_FOUND},
      {"\"" + (dir / "missing-folder/program.exe") + "\" arg", ERROR_PATH_NOT_FOUND},
      {"qorv-no-such-program-on-path.exe", ERROR_FILE_NOT_FOUND},
      {"\"" + (dir / "not-a-program.exe") + "\"", ERROR_BAD_FORMAT},
      {"", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const DWORD result = WinExec(row.line.c_str(), SW_HIDE);
    EXPECT_EQ(result == 0 ? GetLastError() : result, row.result);
    EXPECT_LE(result, 31U);
  }
}

TEST(WindowsProcess, ShellExecuteStartsAProgramWithParametersInAFolder) {
  TempFolder dir;
  const std::string helper = helperIn(dir);
  const std::string out = dir / "where.txt";
  ASSERT_TRUE(CreateDirectory((dir / "work").c_str(), nullptr));
  // The helper's "where" command writes the working folder on the first line, then the following
  // words.
  const std::string params = "where \"" + out + "\" \"first word\"";
  EXPECT_GT(ShellExecute(nullptr, "open", helper.c_str(), params.c_str(), (dir / "work").c_str(), SW_HIDE), 32);
  const std::string text = waitForFile(out);
  // The text is split at the first newline: the folder comes before it, the words after it.
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos) << text;
  // The folder in the system's spelling names the same folder.
  char expected[MAX_PATH] = {};
  // GetFullPathNameA gives the absolute form of the work folder. _stricmp then compares without
  // regard to letter case, as Windows paths do.
  ASSERT_NE(::GetFullPathNameA((dir / "work").c_str(), sizeof expected, expected, nullptr), 0U);
  EXPECT_EQ(_stricmp(text.substr(0, newline).c_str(), expected), 0) << text;
  EXPECT_EQ(text.substr(newline + 1), "first word|\n");
  // The same refusals as on Linux: the "print" verb has no association, and a missing program
  // gives SE_ERR_FNF.
  EXPECT_EQ(ShellExecute(nullptr, "print", helper.c_str(), nullptr, nullptr, SW_HIDE), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecute(nullptr, "open", (dir / "missing.exe").c_str(), "x", nullptr, SW_HIDE), SE_ERR_FNF);
}

TEST(WindowsProcess, RunningExecutableCannotBeOpenedForWriting) {
  TempFolder dir;
  const std::string helper = helperIn(dir);
  // CreateProcessA may write into its command line, so the line is a mutable string passed through
  // data().
  std::string line = "\"" + helper + "\" sleep 30";
  ::STARTUPINFOA startup{};
  // cb must hold the size of the struct for CreateProcessA to accept it.
  startup.cb = sizeof startup;
  ::PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &started));
  // Even an opener that offers all three share modes is refused while the program runs.
  EXPECT_EQ(CreateFile(helper.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Reading is allowed while it runs.
  HANDLE reader = CreateFile(helper.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);

  ::TerminateProcess(started.hProcess, 1);
  // Waiting up to 10 s for the process to end makes sure it has released its file before the write
  // open that follows.
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 10000), WAIT_OBJECT_0);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  HANDLE h = CreateFile(helper.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(WindowsProcess, ProgramArgumentsAndModuleName) {
  // Before SetProgramArguments, the words come from the process's own
  // command line.
  EXPECT_EQ(ParamCount(), static_cast<int>(SplitCommandLineWords(::GetCommandLineA()).size()) - 1);
  const char* argv[] = {"Qorv", "/afterupgrade", "a b", nullptr};
  SetProgramArguments(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(2), "a b");
  const std::string exe = GetModuleFileName();
  EXPECT_EQ(ParamStr(0), exe);
  ASSERT_GT(exe.size(), 3U);
  // A Windows path starts with a drive letter, so characters 1 and 2 are ":\", as in "C:\...".
  EXPECT_EQ(exe.substr(1, 2), ":\\") << exe;
  EXPECT_NE(exe.find("system_tests"), std::string::npos);
  char small[4] = {};
  // A 4-byte buffer truncates to 3 characters plus the zero byte, with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 4U);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), exe.substr(0, 3));
}

}  // namespace
}  // namespace qorv::platform
