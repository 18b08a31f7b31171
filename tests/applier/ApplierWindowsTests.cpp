// The Windows applier as the separate program it is, under Wine or on
// Windows: real folders, real pending files, and the stand-in (StandIn.c,
// a real Windows program) as the launcher, which records how the applier
// restarted it. Each process is started by CreateProcessA with the command
// line the launcher's hand-over writes, and every wait is bounded, so a
// hang fails the test. ApplierTests.cpp holds what only Linux has (modes,
// extended attributes, the process table, the waiting child's priority).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qorv::applier {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(30);

// A path the system's calls take: the build hands over its own paths, which
// under Wine are the host's ("/work/..."), reached through drive Z:.
std::string systemPath(const char* path) {
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

const std::string& applierPath() {
  static const std::string path = systemPath(QORV_APPLIER_PATH);
  return path;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char c;
  while (in.get(c)) text.push_back(c);
  return text;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The stand-in's bytes with a marker behind them, so that each copy of the
// program can be told apart and still runs.
std::string programBytes(const std::string& marker) {
  return readText(systemPath(QORV_STANDIN_PATH)) + "\n#" + marker + "\n";
}

// A fresh folder, removed with everything in it afterwards.
class TempFolder {
public:
  TempFolder() {
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    static int counter = 0;
    for (int attempt = 0; attempt < 100 && n > 0; ++attempt) {
      const std::string candidate = std::string(base) + "qorv-applier-" + std::to_string(::GetCurrentProcessId()) +
                                    "-" + std::to_string(++counter);
      if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
        path_ = candidate;
        break;
      }
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (!path_.empty()) removeTree(path_);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
  static void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "\\" + name;
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) removeTree(path);
        else ::DeleteFileA(path.c_str());
      } while (::FindNextFileA(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryA(folder.c_str());
  }
  std::string path_;
};

// One word of a command line, as the launcher quotes it
// (platform/system/CommandLine.h reads it back).
std::string quoteWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// The applier's line as the launcher's hand-over writes it.
std::string handOverLine(const std::string& program, const std::string& params) {
  return quoteWord(applierPath()) + " " + quoteWord(program) + " " + quoteWord("+" + params);
}

struct SpawnOptions {
  std::string records;            // where the stand-in records, when not empty
  std::string stderrPath;         // the child's standard error, when not empty
  std::vector<std::string> env;   // more NAME=value entries
};

// A started process; ended (killed when needed) when it goes.
class Child {
public:
  Child() = default;
  explicit Child(const PROCESS_INFORMATION& info) : process_(info.hProcess), id_(info.dwProcessId) {
    ::CloseHandle(info.hThread);
  }
  Child(Child&& other) noexcept : process_(std::exchange(other.process_, nullptr)), id_(other.id_) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_, 9);
      ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(process_);
  }
  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // The exit code, or nothing when the process did not end in time (it is
  // ended then).
  std::optional<DWORD> waitExit(Clock::duration bound = kBound) {
    if (process_ == nullptr) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    if (::WaitForSingleObject(process_, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_, 9);
      ::WaitForSingleObject(process_, 5000);
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
  }

private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

Child spawn(const std::string& application, const std::string& commandLine, const SpawnOptions& options = {}) {
  std::string block;
  if (char* current = ::GetEnvironmentStringsA()) {
    for (const char* e = current; *e != '\0'; e += std::strlen(e) + 1) {
      if (std::strncmp(e, "QORV_STANDIN_", 13) != 0 && std::strncmp(e, "QORV_APPLIER_", 13) != 0) {
        block.append(e).push_back('\0');
      }
    }
    ::FreeEnvironmentStringsA(current);
  }
  if (!options.records.empty()) block.append("QORV_STANDIN_RECORDS=" + options.records).push_back('\0');
  for (const std::string& e : options.env) block.append(e).push_back('\0');
  block.push_back('\0');

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE err = INVALID_HANDLE_VALUE;
  if (!options.stderrPath.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    err = ::CreateFileA(options.stderrPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = err;
  }
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  PROCESS_INFORMATION info{};
  const BOOL ok = ::CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, err != INVALID_HANDLE_VALUE,
                                   0, block.data(), nullptr, &startup, &info);
  if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << commandLine << " (error " << ::GetLastError() << ")";
    return Child();
  }
  return Child(info);
}

bool waitForFile(const std::string& path, Clock::duration bound = kBound) {
  const auto deadline = Clock::now() + bound;
  while (!exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool processRuns(DWORD id) {
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (h == nullptr) return false;
  const bool runs = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return runs;
}

struct Record {
  std::string program;
  std::vector<std::string> args;
  std::string attributes;
  long long size = -1;
  long long started = 0;
  long long ended = 0;
};

std::optional<Record> readRecord(const std::string& path) {
  if (!waitForFile(path)) return std::nullopt;
  Record r;
  const std::string text = readText(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "program") r.program = value;
    else if (key == "arg") r.args.push_back(value);
    else if (key == "attributes") r.attributes = value;
    else if (key == "size") r.size = std::stoll(value);
    else if (key == "started") r.started = std::stoll(value);
    else if (key == "ended") r.ended = std::stoll(value);
  }
  return r;
}

// Which copies of the program started, in order: their process id and size.
std::vector<std::pair<DWORD, long long>> starts(const std::string& path) {
  std::vector<std::pair<DWORD, long long>> result;
  const std::string text = readText(path);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    long pid = 0;
    long long size = 0;
    if (std::sscanf(text.c_str() + at, "%ld %lld", &pid, &size) == 2) {
      result.emplace_back(static_cast<DWORD>(pid), size);
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return result;
}

// A running copy of a program file, as a launcher that has not ended yet.
class RunningCopy {
public:
  RunningCopy(const std::string& program, const std::string& release) : program_(program), release_(release) {
    child_.emplace(spawn(program, quoteWord(program) + " --hold " + quoteWord(release)));
    // Running means the system holds the file as the process's program:
    // it refuses to open it for writing.
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline && child_->running()) {
      const HANDLE h = ::CreateFileA(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) break;
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~RunningCopy() { end(); }
  bool running() const { return child_->running(); }
  void end() {
    if (ended_) return;
    ended_ = true;
    writeText(release_, "");
    if (!child_->waitExit()) ADD_FAILURE() << "the running copy did not end";
  }

private:
  std::string program_, release_;
  std::optional<Child> child_;
  bool ended_ = false;
};

class ApplierWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(::CreateDirectoryA(records().c_str(), nullptr));
  }
  std::string records() const { return dir_ / "records"; }
  std::string record(const std::string& name) const { return records() + "\\" + name + ".ran"; }
  std::string makeFolder(const std::string& name) {
    const std::string path = dir_ / name;
    ::CreateDirectoryA(path.c_str(), nullptr);
    return path;
  }
  DWORD runApplier(const std::string& program, const std::string& params, SpawnOptions options = {}) {
    if (options.records.empty()) options.records = records();
    Child applier = spawn(applierPath(), handOverLine(program, params), options);
    const std::optional<DWORD> code = applier.waitExit();
    if (!code) {
      ADD_FAILURE() << "the applier did not end in time";
      return 999;
    }
    return *code;
  }

  TempFolder dir_;
};

// The restart parameters as the launcher writes them (its restart switch
// quoted as one word, the method digit last) reach the restarted program
// as the same words, the program word being its path; the pending program
// file is in place, archived.
TEST_F(ApplierWindowsTest, TheProgramRestartsWithItsParameters) {
  struct Row {
    const char* name;
    std::string folder;  // the program's folder, under the test's folder
    std::string params;  // what the launcher puts after "+"
    std::vector<std::string> args;
  };
  const std::vector<Row> rows = {
      {"default parameters", "plain", "/afterupgrade0", {"/afterupgrade"}},
      {"a switch with blanks, quoted", "plain", "\"/after upgrade\"0", {"/after upgrade"}},
      {"several words", "plain", "/a \"b c\" d\\\"e0", {"/a", "b c", "d\"e"}},
      {"no parameters", "plain", "0", {}},
      {"a folder with blanks and runs of them", "with  blanks here", "/afterupgrade0", {"/afterupgrade"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = makeFolder(row.folder);
    const std::string program = folder + "\\Qorv.exe";
    writeText(program, programBytes("old"));
    writeText(program + ".uTMP", programBytes("new"));

    ASSERT_EQ(runApplier(program, row.params), 0U);
    const std::optional<Record> r = readRecord(record("Qorv.exe"));
    ASSERT_TRUE(r.has_value()) << "the program was not started again";
    EXPECT_EQ(r->program, program);
    EXPECT_EQ(r->args, row.args);
    EXPECT_EQ(r->size, static_cast<long long>(programBytes("new").size()));
    EXPECT_EQ(r->attributes, "32") << "archive only";
    EXPECT_EQ(readText(program), programBytes("new"));
    EXPECT_FALSE(exists(program + ".uTMP"));
    ::DeleteFileA(record("Qorv.exe").c_str());
  }
}

// The applier waits while a copy runs from the program file (its open for
// writing refused with a sharing violation), moves nothing meanwhile, then
// replaces every pending file once the copy ends and starts the new
// program.
TEST_F(ApplierWindowsTest, WaitsWhileTheProgramRunsThenReplacesAndRestarts) {
  const std::string folder = makeFolder("app");
  const std::string program = folder + "\\Qorv.exe";
  writeText(program, programBytes("old"));
  writeText(folder + "\\QorvNew.exe.uTMP", programBytes("new"));
  writeText(folder + "\\Data.dat", "old data");
  writeText(folder + "\\Data.dat.uTMP", "new data");
  writeText(folder + "\\Fresh.txt.uTMP", "fresh");
  RunningCopy running(program, dir_ / "release");
  ASSERT_TRUE(running.running());

  SpawnOptions options;
  options.records = records();
  Child applier = spawn(applierPath(), handOverLine(program, "\"/after upgrade\"0"), options);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(applier.running()) << "the applier did not wait";
  EXPECT_EQ(readText(program), programBytes("old"));
  EXPECT_EQ(readText(folder + "\\Data.dat"), "old data");
  EXPECT_TRUE(exists(folder + "\\QorvNew.exe.uTMP"));
  EXPECT_FALSE(exists(record("Qorv.exe")));

  running.end();
  const std::optional<DWORD> code = applier.waitExit();
  ASSERT_TRUE(code.has_value()) << "the applier kept waiting after the program ended";
  EXPECT_EQ(*code, 0U);
  const std::optional<Record> r = readRecord(record("Qorv.exe"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->program, program);
  EXPECT_EQ(r->args, std::vector<std::string>{"/after upgrade"});
  EXPECT_EQ(readText(program), programBytes("new"));
  EXPECT_EQ(readText(folder + "\\Data.dat"), "new data");
  EXPECT_EQ(readText(folder + "\\Fresh.txt"), "fresh");
  // The new program reported, so nothing is kept.
  for (const char* gone : {"QorvNew.exe", "QorvNew.exe.uTMP", "Data.dat.uTMP", "Qorv.exe.uOLD", "Data.dat.uOLD",
                           "Qorv.exe.uKEPT", "Qorv.exe.uDONE", "Qorv.exe.uOK"}) {
    EXPECT_FALSE(exists(folder + "\\" + gone)) << gone;
  }
}

// A download that never finished still carries the temporary attribute
// of an incomplete file: it replaces nothing, while the whole ones move.
TEST_F(ApplierWindowsTest, AnUnfinishedDownloadStaysPending) {
  const std::string folder = makeFolder("app");
  const std::string program = folder + "\\Qorv.exe";
  writeText(program, programBytes("old"));
  writeText(folder + "\\Data.dat.uTMP", "new data");
  writeText(folder + "\\Partial.dat", "whole old");
  writeText(folder + "\\Partial.dat.uTMP", "half");
  const std::string partial = folder + "\\Partial.dat.uTMP";
  ASSERT_TRUE(::SetFileAttributesA(partial.c_str(), FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE));
  if ((::GetFileAttributesA(partial.c_str()) & FILE_ATTRIBUTE_TEMPORARY) == 0) {
    GTEST_SKIP() << "Wine: a Unix file system keeps no temporary attribute, so no file carries the mark";
  }

  ASSERT_EQ(runApplier(program, "/afterupgrade0"), 0U);
  ASSERT_TRUE(readRecord(record("Qorv.exe")).has_value());
  EXPECT_EQ(readText(folder + "\\Data.dat"), "new data");
  EXPECT_EQ(readText(folder + "\\Partial.dat"), "whole old");
  EXPECT_EQ(readText(partial), "half");
}

// In the setup mode (the method digit 1) the downloaded executable is a
// setup program: it runs hidden with the restart parameters, to its end,
// is deleted, and then the program starts, its own file unchanged.
TEST_F(ApplierWindowsTest, ASetupProgramRunsHiddenAndEndsBeforeTheProgramRestarts) {
  const std::string folder = makeFolder("app");
  const std::string program = folder + "\\Qorv.exe";
  writeText(program, programBytes("old"));
  writeText(folder + "\\Setup.exe.uTMP", programBytes("setup"));
  writeText(folder + "\\Data.dat.uTMP", "new data");
  SpawnOptions options;
  options.env = {"QORV_STANDIN_DELAY_MS=300"};

  ASSERT_EQ(runApplier(program, "/afterupgrade1", options), 0U);
  const std::optional<Record> setup = readRecord(record("Setup.exe"));
  const std::optional<Record> restarted = readRecord(record("Qorv.exe"));
  ASSERT_TRUE(setup.has_value());
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(setup->program, folder + "\\Setup.exe");
  EXPECT_EQ(setup->args, std::vector<std::string>{"/afterupgrade"});
  EXPECT_EQ(setup->attributes, "34") << "hidden and archive";
  EXPECT_EQ(restarted->program, program);
  EXPECT_EQ(restarted->args, std::vector<std::string>{"/afterupgrade"});
  EXPECT_GE(restarted->started, setup->ended) << "the program started while the setup program ran";
  EXPECT_FALSE(exists(folder + "\\Setup.exe"));
  EXPECT_FALSE(exists(folder + "\\Setup.exe.uTMP"));
  EXPECT_EQ(readText(program), programBytes("old"));
  EXPECT_EQ(readText(folder + "\\Data.dat"), "new data");
}

// A read-only program file can never be replaced: the applier does not
// wait for the running copy, moves nothing, and starts the program.
TEST_F(ApplierWindowsTest, AReadOnlyProgramFileEndsTheWaitAtOnce) {
  const std::string folder = makeFolder("read-only");
  const std::string program = folder + "\\Qorv.exe";
  writeText(program, programBytes("old"));
  ASSERT_TRUE(::SetFileAttributesA(program.c_str(), FILE_ATTRIBUTE_READONLY));
  writeText(program + ".uTMP", programBytes("new"));
  writeText(folder + "\\Data.dat.uTMP", "new data");
  RunningCopy running(program, dir_ / "release");
  ASSERT_TRUE(running.running());

  ASSERT_EQ(runApplier(program, "/afterupgrade0"), 0U);
  EXPECT_TRUE(running.running()) << "the applier waited for the program to end";
  ASSERT_TRUE(readRecord(record("Qorv.exe")).has_value()) << "the program was not started";
  EXPECT_EQ(readText(program), programBytes("old"));
  EXPECT_EQ(readText(program + ".uTMP"), programBytes("new"));
  EXPECT_EQ(readText(folder + "\\Data.dat.uTMP"), "new data");
  EXPECT_FALSE(exists(folder + "\\Data.dat"));
  running.end();
}

// Started without words the applier shows its notice on its standard
// error and touches nothing.
TEST_F(ApplierWindowsTest, NoWordsPrintsTheNoticeAndTouchesNothing) {
  const std::string folder = makeFolder("app");
  writeText(folder + "\\Qorv.exe", programBytes("old"));
  writeText(folder + "\\Qorv.exe.uTMP", programBytes("new"));
  SpawnOptions options;
  options.records = records();
  options.stderrPath = dir_ / "stderr.txt";
  Child applier = spawn(applierPath(), quoteWord(applierPath()), options);
  ASSERT_EQ(applier.waitExit(), std::optional<DWORD>(0));
  const std::string notice = readText(options.stderrPath);
  EXPECT_EQ(notice.substr(0, 16), "Upgrader v3.4.2\n");
  EXPECT_NE(notice.find("self-upgrading part"), std::string::npos) << notice;
  EXPECT_EQ(readText(folder + "\\Qorv.exe"), programBytes("old"));
  EXPECT_EQ(readText(folder + "\\Qorv.exe.uTMP"), programBytes("new"));
  EXPECT_FALSE(exists(record("Qorv.exe")));
}

// An upgrade of a program, some data and a new file, as the launcher leaves
// it for the applier: the old files, their pending new ones, and the
// announced version beside the program.
struct KeptUpgrade {
  std::string folder, program;
  std::string oldProgram = programBytes("old");
  std::string newProgram = programBytes("new, and broken");

  explicit KeptUpgrade(const std::string& where) : folder(where), program(where + "\\Qorv.exe") {
    writeText(program, oldProgram);
    writeText(folder + "\\QorvNew.exe.uTMP", newProgram);
    writeText(folder + "\\Data.dat", "old data");
    writeText(folder + "\\Data.dat.uTMP", "new data");
    writeText(folder + "\\Fresh.txt.uTMP", "fresh");
    writeText(program + ".uVERSION", "1.0.0.7");
  }
};

// The new program ends at once without its report, or runs on without
// reporting past the bound: the old bytes come back, the new file goes,
// the version is refused, the notice is left, and the old program starts
// with the restart parameters. A program that hung has been ended.
TEST_F(ApplierWindowsTest, AProgramThatDoesNotReportIsRevertedAndTheOldOneStarts) {
  struct Row {
    const char* name;
    const char* mode;
  };
  for (const Row& row : {Row{"ends at once with an error", "exit"}, Row{"never reports", "hang"}}) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    KeptUpgrade up(scratch.path());
    ::DeleteFileA((records() + "\\Qorv.exe.starts").c_str());
    SpawnOptions options;
    options.env = {std::string("QORV_STANDIN_MODE=") + row.mode,
                   "QORV_STANDIN_MODE_SIZE=" + std::to_string(up.newProgram.size()),
                   "QORV_APPLIER_REPORT_BOUND_MS=1500"};

    ASSERT_EQ(runApplier(up.program, "\"/after upgrade\"0", options), 0U);
    // Both copies started, the new one first.
    std::vector<std::pair<DWORD, long long>> started;
    const auto deadline = Clock::now() + kBound;
    while ((started = starts(records() + "\\Qorv.exe.starts")).size() < 2 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(started.size(), 2U);
    EXPECT_EQ(started[0].second, static_cast<long long>(up.newProgram.size()));
    EXPECT_EQ(started[1].second, static_cast<long long>(up.oldProgram.size()));
    EXPECT_FALSE(processRuns(started[0].first)) << "the new program still runs";
    const std::optional<Record> r = readRecord(record("Qorv.exe"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->args, std::vector<std::string>{"/after upgrade"});

    EXPECT_EQ(readText(up.program), up.oldProgram);
    EXPECT_EQ(readText(scratch / "Data.dat"), "old data");
    for (const char* gone : {"Fresh.txt", "Fresh.txt.uTMP", "Data.dat.uTMP", "QorvNew.exe.uTMP", "Qorv.exe.uOLD",
                             "Data.dat.uOLD", "Qorv.exe.uKEPT", "Qorv.exe.uUNDO", "Qorv.exe.uOK",
                             "Qorv.exe.uVERSION"}) {
      EXPECT_FALSE(exists(scratch / gone)) << gone;
    }
    EXPECT_EQ(readText(up.program + ".uREFUSED"), "1.0.0.7");
    EXPECT_EQ(readText(up.program + ".uREVERTED"), "1.0.0.7");
    ::DeleteFileA(record("Qorv.exe").c_str());
  }
}

// The new program reports: it stays, and the kept files, the announced
// version and an earlier refusal go.
TEST_F(ApplierWindowsTest, AProgramThatReportsKeepsItsFilesAndTheKeptOnesGo) {
  TempFolder scratch;
  KeptUpgrade up(scratch.path());
  writeText(up.program + ".uREFUSED", "1.0.0.5");

  ASSERT_EQ(runApplier(up.program, "/afterupgrade0"), 0U);
  const std::vector<std::pair<DWORD, long long>> started = starts(records() + "\\Qorv.exe.starts");
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].second, static_cast<long long>(up.newProgram.size()));
  EXPECT_EQ(readText(up.program), up.newProgram);
  EXPECT_EQ(readText(scratch / "Data.dat"), "new data");
  EXPECT_EQ(readText(scratch / "Fresh.txt"), "fresh");
  for (const char* gone : {"Qorv.exe.uOLD", "Data.dat.uOLD", "Qorv.exe.uKEPT", "Qorv.exe.uDONE", "Qorv.exe.uOK",
                           "Qorv.exe.uVERSION", "Qorv.exe.uREFUSED", "Qorv.exe.uREVERTED"}) {
    EXPECT_FALSE(exists(scratch / gone)) << gone;
  }
}

// What a killed applier left is finished by the next run: an undo is
// completed (and its notice left), a cleanup is completed, and an undecided
// upgrade is continued, its kept files keeping the oldest bytes.
TEST_F(ApplierWindowsTest, TheNextRunFinishesWhatAKilledOneLeft) {
  const std::string journal = std::string("OQorv.exe") + '\0' + "OData.dat" + '\0' + "NFresh.txt" + '\0';
  struct Row {
    const char* name;
    const char* journalName;
    bool programMoved;  // the new program is at the program's name
    const char* mode;   // the restarted program's behaviour ("" works)
    bool reportedBefore;
    bool newProgramStays;
    std::string data;
    bool fresh;
  };
  const std::string oldProgram = programBytes("old"), newProgram = programBytes("new, and broken");
  const std::vector<Row> rows = {
      {"an undo, half done", "Qorv.exe.uUNDO", false, "", false, false, "newer data", false},
      {"a cleanup, half done", "Qorv.exe.uDONE", true, "", false, true, "newer data", true},
      {"undecided, then reported", "Qorv.exe.uKEPT", true, "", false, true, "newer data", true},
      {"undecided, then no report", "Qorv.exe.uKEPT", true, "exit", false, false, "old data", false},
      // The earlier program reported before its applier ended: that upgrade
      // stays, and only this run's own move is undone.
      {"reported before the applier ended", "Qorv.exe.uKEPT", true, "exit", true, true, "new data", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    const std::string folder = scratch.path(), program = folder + "\\Qorv.exe";
    // The program's entry was handled, the data's not yet.
    writeText(program, row.programMoved ? newProgram : oldProgram);
    if (row.programMoved) writeText(program + ".uOLD", oldProgram);
    writeText(folder + "\\Data.dat", "new data");
    writeText(folder + "\\Data.dat.uOLD", "old data");
    writeText(folder + "\\Fresh.txt", "fresh");
    writeText(folder + "\\" + row.journalName, journal);
    writeText(program + ".uREFUSED", "1.0.0.7");
    if (row.reportedBefore) writeText(program + ".uOK", "");
    // The next upgrade brings newer data, announced as 1.0.0.8.
    writeText(folder + "\\Data.dat.uTMP", "newer data");
    writeText(program + ".uVERSION", "1.0.0.8");
    SpawnOptions options;
    options.env = {std::string("QORV_STANDIN_MODE=") + row.mode,
                   "QORV_STANDIN_MODE_SIZE=" + std::to_string(newProgram.size())};

    ASSERT_EQ(runApplier(program, "/afterupgrade0", options), 0U);
    ASSERT_TRUE(readRecord(record("Qorv.exe")).has_value());
    EXPECT_EQ(readText(program), row.newProgramStays ? newProgram : oldProgram);
    EXPECT_EQ(readText(folder + "\\Data.dat"), row.data);
    EXPECT_EQ(exists(folder + "\\Fresh.txt"), row.fresh);
    if (std::string(row.journalName) == "Qorv.exe.uUNDO") {
      EXPECT_EQ(readText(program + ".uREVERTED"), "1.0.0.7");
    }
    // This run's version stays this run's: refused when its own moves were
    // undone, gone when they stayed.
    EXPECT_FALSE(exists(program + ".uVERSION"));
    if (std::string(row.mode) == "exit") {
      EXPECT_EQ(readText(program + ".uREFUSED"), "1.0.0.8");
    }
    for (const char* gone : {"Qorv.exe.uOLD", "Data.dat.uOLD", "Qorv.exe.uKEPT", "Qorv.exe.uDONE", "Qorv.exe.uUNDO"}) {
      EXPECT_FALSE(exists(folder + "\\" + gone)) << gone;
    }
    ::DeleteFileA(record("Qorv.exe").c_str());
  }
}

// A run killed while it moved one data file left its entry in the journal,
// with or without the second name (a hard link), and the file itself not
// yet moved. The next run moves it and, when no report comes, the old data
// is back.
TEST_F(ApplierWindowsTest, AnEntryWhoseFileHadNotMovedKeepsItsOldContent) {
  struct Row {
    const char* name;
    bool linked;  // the killed run had given the file its ".uOLD" name
  };
  const std::string oldProgram = programBytes("old"), newProgram = programBytes("new, and broken");
  for (const Row& row : {Row{"stopped before the link", false}, Row{"stopped after the link", true}}) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    const std::string folder = scratch.path(), program = folder + "\\Qorv.exe";
    writeText(program, newProgram);
    writeText(program + ".uOLD", oldProgram);
    writeText(folder + "\\Data.dat", "old data");
    if (row.linked) {
      ASSERT_TRUE(::CreateHardLinkA((folder + "\\Data.dat.uOLD").c_str(), (folder + "\\Data.dat").c_str(), nullptr));
    }
    writeText(folder + "\\Data.dat.uTMP", "new data");
    writeText(program + ".uKEPT", std::string("OQorv.exe") + '\0' + "OData.dat" + '\0');
    writeText(program + ".uVERSION", "1.0.0.7");
    SpawnOptions options;
    options.env = {"QORV_STANDIN_MODE=exit", "QORV_STANDIN_MODE_SIZE=" + std::to_string(newProgram.size())};

    ASSERT_EQ(runApplier(program, "/afterupgrade0", options), 0U);
    ASSERT_TRUE(readRecord(record("Qorv.exe")).has_value());
    EXPECT_EQ(readText(program), oldProgram);
    EXPECT_EQ(readText(folder + "\\Data.dat"), "old data");
    EXPECT_EQ(readText(program + ".uREFUSED"), "1.0.0.7");
    for (const char* gone : {"Qorv.exe.uOLD", "Data.dat.uOLD", "Data.dat.uTMP", "Qorv.exe.uKEPT", "Qorv.exe.uUNDO"}) {
      EXPECT_FALSE(exists(folder + "\\" + gone)) << gone;
    }
    ::DeleteFileA(record("Qorv.exe").c_str());
  }
}

}  // namespace
}  // namespace qorv::applier
