// Starting programs on Linux: shell scripts, posix_spawn and /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/system/Files.h"
#include "platform/system/Process.h"

// POSIX leaves the declaration of environ to the program. posix_spawn needs it to pass the test's
// own environment to the child.
extern char** environ;

namespace qorv::platform {
namespace {

using test::readText;
using test::TempFolder;
using test::writeText;

// Waits, at most five seconds, for a started program to leave its file.
std::string waitForFile(const std::string& path) {
  // Uses steady_clock so changes to the wall clock neither shorten nor lengthen the wait; the file
  // is polled every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = readText(path);
    // A trailing newline means the writer has finished. After the deadline, whatever is there
    // (possibly empty) is returned, so the comparison can report it.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return readText(path);
}

void writeScript(const std::string& path, const std::string& body) {
  // Adds the sh interpreter line and, below, mode 0755, so the script can be started directly by
  // its path.
  writeText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(Process, WinExecStartsARealProgram) {
  TempFolder dir;
  const std::string out = dir / "out.txt";
  // The output path sits in single quotes inside the shell command, so a path with blanks stays
  // one word.
  const std::string line = "/bin/sh -c \"echo started > '" + out + "'\"";
  // Following the Windows convention, WinExec returns more than 31 on success and 31 or less on
  // failure.
  EXPECT_GT(WinExec(line.c_str(), SW_SHOWNORMAL), 31U);
  EXPECT_EQ(waitForFile(out), "started\n");
}

TEST(Process, WinExecPassesWordsByTheWordRules) {
  TempFolder dir;
  ASSERT_TRUE(CreateDirectory((dir / "my folder").c_str(), nullptr));
  const std::string script = dir / "my folder/print args.sh";
  const std::string out = dir / "args.txt";
  // printf writes each argument followed by '|', and echo then adds the newline that waitForFile
  // waits for.
  writeScript(script, "printf '%s|' \"$@\" > '" + out + "'\necho >> '" + out + "'\n");
  // The words are: a quoted script path with blanks, plain, "two words", a\"b (escaped quote,
  // giving a"b) and "" (an empty word). Together they give "plain|two words|a\"b||\n".
  const std::string line = "\"" + script + "\" plain \"two words\" a\\\"b \"\"";
  ASSERT_GT(WinExec(line.c_str(), SW_SHOWNORMAL), 31U);
  EXPECT_EQ(waitForFile(out), "plain|two words|a\"b||\n");
}

// A failing WinExec returns 31 or less. When it returns 0 the reason is read from GetLastError,
// otherwise the return value itself is compared. A file without the execute bit gives
// ERROR_ACCESS_DENIED.
TEST(Process, WinExecReportsMissingPrograms) {
  TempFolder dir;
  struct Row {
    std::string line;
    DWORD result;
  };
  writeText(dir / "not-executable", "data");
  const Row rows[] = {
      {dir / "missing-program", ERROR_FILE_NOT_FOUND},
      {dir / "missing-folder/program arg", ERROR_PATH_NOT_FOUND},
      {"qorv-no-such-program-on-path", ERROR_FILE_NOT_FOUND},
      {dir / "not-executable", ERROR_ACCESS_DENIED},
      {"", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const DWORD result = WinExec(row.line.c_str(), SW_SHOWNORMAL);
    EXPECT_EQ(result == 0 ? GetLastError() : result, row.result);
    EXPECT_LE(result, 31U);
  }
}

TEST(Process, ShellExecuteStartsAProgramWithParametersInAFolder) {
  TempFolder dir;
  const std::string script = dir / "where.sh";
  // Written aside and renamed, so the reader never sees half of it.
  writeScript(script, "{ pwd; echo \"$1\"; } > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n");
  const std::string out = dir / "where.txt";
  // The first parameter is one word with a blank; the second is the output path, which the script
  // uses as $2.
  const std::string params = "\"first word\" \"" + out + "\"";
  ASSERT_TRUE(CreateDirectory((dir / "work").c_str(), nullptr));
  EXPECT_GT(ShellExecute(nullptr, "open", script.c_str(), params.c_str(), (dir / "work").c_str(), SW_SHOWNORMAL), 32);
  // The script's pwd shows that the "work" folder became the working folder.
  EXPECT_EQ(waitForFile(out), dir / "work\nfirst word\n");
  // ShellExecute succeeds above 32. The "print" verb has no association and gives SE_ERR_NOASSOC,
  // and a missing file gives SE_ERR_FNF.
  EXPECT_EQ(ShellExecute(nullptr, "print", script.c_str(), nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecute(nullptr, "open", (dir / "missing").c_str(), "x", nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
}

// A private copy of /bin/sleep is started, so the file under test is one this test owns. While it
// runs, opening it for writing is refused with ERROR_SHARING_VIOLATION but reading is allowed.
// After it is killed and reaped, writing is allowed.
TEST(Process, RunningExecutableCannotBeOpenedForWriting) {
  TempFolder dir;
  const std::string copy = dir / "sleeper";
  {
    // The copy is made in its own scope, so the binary's bytes are freed before spawning.
    const std::string body = readText("/bin/sleep");
    ASSERT_FALSE(body.empty());
    writeText(copy, body);
  }
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  pid_t pid = 0;
  // posix_spawn takes non-const char pointers, so the arguments live in writable arrays rather
  // than string literals.
  char arg0[] = "sleeper";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ), 0);

  EXPECT_EQ(CreateFile(copy.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Reading is allowed while it runs.
  HANDLE reader = CreateFile(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);

  ::kill(pid, SIGKILL);
  int status = 0;
  // Reaping the killed child makes sure it has exited before the write open, which is expected to
  // succeed.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  HANDLE h = CreateFile(copy.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// ParamCount leaves out the program word, and indices past the end or below zero give "".
// ParamStr(0) is the module file name, not the "Qorv" passed in.
TEST(Process, ProgramArgumentsAndModuleName) {
  const char* argv[] = {"Qorv", "/afterupgrade", "a b", nullptr};
  SetProgramArguments(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "/afterupgrade");
  EXPECT_EQ(ParamStr(2), "a b");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
  const std::string exe = GetModuleFileName();
  EXPECT_EQ(ParamStr(0), exe);
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("system_tests"), std::string::npos);
  char small[4] = {};
  // With a 4-byte buffer the call returns 4 and sets ERROR_INSUFFICIENT_BUFFER. It keeps 3
  // characters plus the zero byte, for example "/ho" from "/home/...".
  EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 4U);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), exe.substr(0, 3));
}

}  // namespace
}  // namespace qorv::platform
