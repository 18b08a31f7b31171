// The applier as the separate program it is: real folders, real pending
// files, a real running launcher stand-in (StandIn.c) that records how the
// applier restarted it. Every wait is bounded, so a hang fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "applier/linux/ApplierScan.h"
#include "platform/system/CommandLine.h"
#include "system/TempFolder.h"

extern char** environ;

namespace qorv::applier {
namespace {

using platform::test::readText;
using platform::test::TempFolder;
using platform::test::writeText;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(20);

// The stand-in's bytes with a marker behind them, so that each copy of the
// program can be told apart and still runs.
std::string programBytes(const std::string& marker) { return readText(QORV_STANDIN_PATH) + "\n#" + marker + "\n"; }

void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  writeText(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string attributesOf(const std::string& path) {
  char buffer[32] = {};
  const ssize_t n = ::lgetxattr(path.c_str(), "user.qorv.attributes", buffer, sizeof buffer - 1);
  return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The words the launcher's process start makes of its command line.
std::vector<std::string> launcherWords(const std::string& programPath, const std::string& params) {
  const std::string line = std::string(QORV_APPLIER_PATH) + " " + programPath + " +" + params;
  std::vector<char> storage(line.size() + 1);
  std::vector<char*> words(line.size() + 2);
  const int count = platform::qorv_split_command_line(line.c_str(), storage.data(), storage.size(), words.data(),
                                                      static_cast<int>(words.size()));
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.emplace_back(words[static_cast<std::size_t>(i)]);
  return result;
}

struct SpawnOptions {
  std::string records;      // where the stand-in records, when not empty
  int delayMs = 0;          // how long each restarted stand-in runs
  std::string workFolder;   // the child's current folder, when not empty
  std::string stderrPath;   // the child's standard error, when not empty
  bool asNobody = false;    // run as an unprivileged user (when this process is root)
  std::vector<std::string> env;  // more NAME=value entries
};

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QORV_STANDIN_", 13) != 0) env.emplace_back(*e);
  }
  if (!options.records.empty()) env.push_back("QORV_STANDIN_RECORDS=" + options.records);
  if (options.delayMs > 0) env.push_back("QORV_STANDIN_DELAY_MS=" + std::to_string(options.delayMs));
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!options.workFolder.empty() && ::chdir(options.workFolder.c_str()) != 0) ::_exit(126);
    if (!options.stderrPath.empty()) {
      const int fd = ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
    }
    if (options.asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or nothing when the child did not end in time (it is
// killed then).
std::optional<int> waitExit(pid_t pid, Clock::duration bound = kBound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool waitForFile(const std::string& path, Clock::duration bound = kBound) {
  const auto deadline = Clock::now() + bound;
  while (!exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool isRunning(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

struct Record {
  std::string program;
  std::vector<std::string> args;
  int nice = 99;
  std::string attributes;
  long long started = 0;
  long long ended = 0;
};

std::optional<Record> readRecord(const std::string& path) {
  if (!waitForFile(path)) return std::nullopt;
  Record r;
  std::string text = readText(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "program") r.program = value;
    else if (key == "arg") r.args.push_back(value);
    else if (key == "nice") r.nice = std::stoi(value);
    else if (key == "attributes") r.attributes = value;
    else if (key == "started") r.started = std::stoll(value);
    else if (key == "ended") r.ended = std::stoll(value);
  }
  return r;
}

// A running copy of a program file, as a launcher that has not ended yet.
class RunningCopy {
public:
  RunningCopy(const std::string& program, const std::string& release) : release_(release) {
    pid_ = spawn({program, "--hold", release});
    // Running means the kernel has the file as the process's executable.
    struct stat want {};
    ::stat(program.c_str(), &want);
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      struct stat st {};
      const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
      if (::stat(exe.c_str(), &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev) break;
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  ~RunningCopy() { end(); }
  pid_t pid() const { return pid_; }
  bool running() const { return ended_ ? false : isRunning(pid_); }
  void end() {
    if (ended_) return;
    ended_ = true;
    writeText(release_, "");
    if (!waitExit(pid_)) ADD_FAILURE() << "the running copy did not end";
  }

private:
  std::string release_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The pids of Parent's children.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> result;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return result;
  while (dirent* e = ::readdir(proc)) {
    const std::string stat = readText(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) {
      result.push_back(std::atoi(e->d_name));
    }
  }
  ::closedir(proc);
  return result;
}

int niceOf(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  long fields[17] = {};
  // Fields after the name: state, then ppid ... nice is the 17th number.
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1,
                  " %*c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &fields[0], &fields[1],
                  &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7], &fields[8], &fields[9],
                  &fields[10], &fields[11], &fields[12], &fields[13], &fields[14], &fields[15]) != 16) {
    return 99;
  }
  return static_cast<int>(fields[15]);
}

// A folder with the program's folder "app" (or another name), a records
// folder for the stand-in, and nothing else.
class ApplierTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(::mkdir(records().c_str(), 0777), 0);
    ::chmod(records().c_str(), 0777);
  }
  std::string records() const { return dir_ / "records"; }
  std::string record(const std::string& name) const { return records() + "/" + name + ".ran"; }
  std::string makeFolder(const std::string& relative) {
    std::string path = dir_.path();
    std::size_t start = 0;
    while (start <= relative.size()) {
      const std::size_t slash = relative.find('/', start);
      path += "/" + relative.substr(start, slash - start);
      ::mkdir(path.c_str(), 0755);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return path;
  }
  int runApplier(const std::vector<std::string>& words, const SpawnOptions& options) {
    const pid_t pid = spawn(words, options);
    const std::optional<int> status = waitExit(pid);
    if (!status) {
      ADD_FAILURE() << "the applier did not end in time";
      return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  SpawnOptions recording() const {
    SpawnOptions o;
    o.records = records();
    return o;
  }

  TempFolder dir_;
};

TEST_F(ApplierTest, CommandLineContract) {
  struct Row {
    const char* name;
    std::string folder;  // the program's folder, under the test's folder
    std::string params;  // what the launcher puts after " +"
    std::vector<std::string> args;
  };
  const std::string longName(120, 'l');
  const std::vector<Row> rows = {
      {"default parameters", "plain", "/afterupgrade0", {"/afterupgrade"}},
      {"parameters of one blank", "blank", " 0", {}},
      {"folder names with single blanks", "my apps/Qorv dir", "/afterupgrade0", {"/afterupgrade"}},
      {"explicit parameters lose their last character", "explicit", "/custom", {"/custo"}},
      {"several words, quotes dropped", "words", "/a  b \"c d\"0", {"/a", "b", "c", "d"}},
      {"a path longer than 255 characters", "deep/" + longName + "/" + longName, "/afterupgrade0", {"/afterupgrade"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = makeFolder(row.folder);
    const std::string program = folder + "/Qorv";
    writeFile(program, programBytes("old"), 0751);
    writeFile(program + ".uTMP", programBytes("new"), 0644);
    const std::vector<std::string> words = launcherWords(program, row.params);

    ASSERT_EQ(runApplier(words, recording()), 0);
    const std::optional<Record> r = readRecord(record("Qorv"));
    ASSERT_TRUE(r.has_value()) << "the program was not started again";
    EXPECT_EQ(r->program, program);
    EXPECT_EQ(r->args, row.args);
    EXPECT_EQ(readText(program), programBytes("new"));
    EXPECT_EQ(modeOf(program), 0751U);
    EXPECT_EQ(attributesOf(program), "32");
    EXPECT_FALSE(exists(program + ".uTMP"));
    ::unlink(record("Qorv").c_str());
  }
}

TEST_F(ApplierTest, NoWordsPrintsTheNoticeAndTouchesNothing) {
  const std::string folder = makeFolder("app");
  writeFile(folder + "/Qorv", programBytes("old"), 0755);
  writeFile(folder + "/Qorv.uTMP", programBytes("new"), 0644);
  writeFile(folder + "/Data.dat.uTMP", "new data", 0644);
  SpawnOptions options = recording();
  options.workFolder = folder;
  options.stderrPath = dir_ / "stderr.txt";

  ASSERT_EQ(runApplier({QORV_APPLIER_PATH}, options), 0);
  const std::string notice = readText(options.stderrPath);
  EXPECT_EQ(notice.substr(0, 16), "Upgrader v3.4.2\n");
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 3) << notice;
  EXPECT_NE(notice.find("self-upgrading part"), std::string::npos) << notice;
  EXPECT_EQ(readText(folder + "/Qorv"), programBytes("old"));
  EXPECT_EQ(readText(folder + "/Qorv.uTMP"), programBytes("new"));
  EXPECT_EQ(readText(folder + "/Data.dat.uTMP"), "new data");
  EXPECT_FALSE(exists(folder + "/Data.dat"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(exists(record("Qorv")));
}

// What one name of the program's folder holds after the applier has run.
struct Expect {
  std::string name;
  enum Kind { Absent, Regular, Link, Folder } kind;
  std::string bytes = {};
  mode_t mode = 0;
  std::string attributes = {};
};

TEST_F(ApplierTest, PendingFilesMoveByOneRenameWithTheModesTheyReplace) {
  struct Scenario {
    const char* name;
    bool programExists;
    std::vector<std::string> pendingExecutables;  // of the program's bytes, written 0644
    std::vector<Expect> expect;
  };
  const std::string outside = dir_ / "outside.txt";
  const std::vector<Scenario> scenarios = {
      {"own pending file: every file to its own name",
       true,
       {"Qorv", "Tool.exe"},
       {{"Qorv", Expect::Regular, programBytes("Qorv"), 0751, "32"},
        {"Tool.exe", Expect::Regular, programBytes("Tool.exe"), 0644, "32"},
        {"Qorv.uTMP", Expect::Absent},
        {"Tool.exe.uTMP", Expect::Absent}}},
      {"one pending executable claimed as the program",
       true,
       {"QorvNew.exe"},
       {{"Qorv", Expect::Regular, programBytes("QorvNew.exe"), 0751, "32"},
        {"QorvNew.exe", Expect::Absent},
        {"QorvNew.exe.uTMP", Expect::Absent}}},
      {"own pending file without a program file: runnable where readable",
       false,
       {"Qorv"},
       {{"Qorv", Expect::Regular, programBytes("Qorv"), 0755, "32"}}},
      {"claimed without a program file: runnable where readable",
       false,
       {"QorvNew.exe"},
       {{"Qorv", Expect::Regular, programBytes("QorvNew.exe"), 0755, "32"}, {"QorvNew.exe", Expect::Absent}}},
  };
  // The same neighbours in every scenario: replaced data, a fresh file,
  // names that leave the folder, links, and a target a file cannot replace.
  const std::vector<Expect> neighbours = {
      {"Data.dat", Expect::Regular, "new data", 0640, "32"},
      {"Data.dat.uTMP", Expect::Absent},
      {"Fresh.txt", Expect::Regular, "fresh", 0604, "32"},
      {"Partial.dat", Expect::Regular, "whole old", 0644},
      {"Partial.dat.uTMP", Expect::Regular, "half", 0644, "290"},
      {".uTMP", Expect::Regular, "empty name", 0644},
      {"..uTMP", Expect::Regular, "dot", 0644},
      {"...uTMP", Expect::Regular, "dot dot", 0644},
      {"Link.dat.uTMP", Expect::Link},
      {"Link.dat", Expect::Absent},
      {"Linked.dat", Expect::Link},
      {"Linked.dat.uTMP", Expect::Regular, "through a link", 0644},
      {"Folder.dat", Expect::Folder},
      {"Folder.dat.uTMP", Expect::Regular, "over a folder", 0644},
  };

  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    TempFolder scratch;
    const std::string folder = scratch.path();
    ::chmod(folder.c_str(), 0755);
    const std::string program = folder + "/Qorv";
    if (s.programExists) writeFile(program, programBytes("old"), 0751);
    std::map<std::string, ino_t> pendingInodes;
    for (const std::string& name : s.pendingExecutables) {
      writeFile(folder + "/" + name + ".uTMP", programBytes(name), 0644);
      struct stat st {};
      ::stat((folder + "/" + name + ".uTMP").c_str(), &st);
      pendingInodes[name] = st.st_ino;
    }
    writeFile(folder + "/Data.dat", "old data", 0640);
    writeFile(folder + "/Data.dat.uTMP", "new data", 0600);
    writeFile(folder + "/Fresh.txt.uTMP", "fresh", 0604);
    ::setxattr((folder + "/Fresh.txt.uTMP").c_str(), "user.qorv.attributes", "2", 1, 0);  // hidden
    // A download that never finished keeps the incomplete file's
    // attributes (archive, hidden, temporary): it replaces nothing.
    writeFile(folder + "/Partial.dat", "whole old", 0644);
    writeFile(folder + "/Partial.dat.uTMP", "half", 0644);
    ::setxattr((folder + "/Partial.dat.uTMP").c_str(), "user.qorv.attributes", "290", 3, 0);
    writeFile(folder + "/.uTMP", "empty name", 0644);
    writeFile(folder + "/..uTMP", "dot", 0644);
    writeFile(folder + "/...uTMP", "dot dot", 0644);
    writeFile(outside, "outside", 0644);
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/Link.dat.uTMP").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/Linked.dat").c_str()), 0);
    writeFile(folder + "/Linked.dat.uTMP", "through a link", 0644);
    ASSERT_EQ(::mkdir((folder + "/Folder.dat").c_str(), 0755), 0);
    writeFile(folder + "/Folder.dat/inside", "inside", 0644);
    writeFile(folder + "/Folder.dat.uTMP", "over a folder", 0644);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_TO), 0);

    ASSERT_EQ(runApplier(launcherWords(program, "/afterupgrade0"), recording()), 0);
    ASSERT_TRUE(readRecord(record("Qorv")).has_value()) << "the program was not started again";
    ::unlink(record("Qorv").c_str());

    std::vector<Expect> expect = s.expect;
    expect.insert(expect.end(), neighbours.begin(), neighbours.end());
    // The restarted program reported, so nothing is kept.
    for (const char* kept : {"Qorv.uOLD", "Data.dat.uOLD", "Qorv.uKEPT", "Qorv.uDONE", "Qorv.uOK"}) {
      expect.push_back({kept, Expect::Absent});
    }
    for (const Expect& e : expect) {
      SCOPED_TRACE(e.name);
      const std::string path = folder + "/" + e.name;
      struct stat st {};
      const bool there = ::lstat(path.c_str(), &st) == 0;
      switch (e.kind) {
        case Expect::Absent: EXPECT_FALSE(there); break;
        case Expect::Link: EXPECT_TRUE(there && S_ISLNK(st.st_mode)); break;
        case Expect::Folder:
          EXPECT_TRUE(there && S_ISDIR(st.st_mode));
          EXPECT_EQ(readText(path + "/inside"), "inside");
          break;
        case Expect::Regular:
          ASSERT_TRUE(there && S_ISREG(st.st_mode));
          EXPECT_EQ(readText(path), e.bytes);
          EXPECT_EQ(st.st_mode & 07777, e.mode);
          EXPECT_EQ(attributesOf(path), e.attributes);
          break;
      }
    }
    EXPECT_EQ(readText(outside), "outside");

    // The new program file is the pending file itself, renamed; no name of
    // the folder was ever deleted on the way.
    struct stat now {};
    ASSERT_EQ(::stat(program.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, pendingInodes.count("Qorv") ? pendingInodes["Qorv"] : pendingInodes["QorvNew.exe"]);
    std::set<std::string> deleted, movedTo;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = ev->len > 0 ? ev->name : "";
        if ((ev->mask & IN_DELETE) != 0) deleted.insert(name);
        if ((ev->mask & IN_MOVED_TO) != 0) movedTo.insert(name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    ::close(watch);
    // Only the applier's own bookkeeping beside the files may go: the kept
    // copies once the restarted program reported, the report, the journal.
    for (auto it = deleted.begin(); it != deleted.end();) {
      const std::string& name = *it;
      const bool own = name == "Qorv.uOK" || name == "Qorv.uDONE" ||
                       (name.size() > 5 && name.compare(name.size() - 5, 5, ".uOLD") == 0);
      it = own ? deleted.erase(it) : std::next(it);
    }
    EXPECT_TRUE(deleted.empty()) << "deleted: " << *deleted.begin();
    EXPECT_EQ(movedTo.count("Qorv"), 1U);
    EXPECT_EQ(movedTo.count("Data.dat"), 1U);
  }
}

TEST_F(ApplierTest, SetupProgramRunsHiddenAndEndsBeforeTheProgramRestarts) {
  struct Row {
    const char* name;
    std::string params;
    std::vector<std::string> args;
  };
  const std::vector<Row> rows = {
      {"method digit 1", "/afterupgrade1", {"/afterupgrade"}},
      {"explicit parameters ending in 1", "/go1", {"/go"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    const std::string folder = scratch.path();
    const std::string program = folder + "/Qorv";
    writeFile(program, programBytes("old"), 0755);
    writeFile(folder + "/Setup.exe.uTMP", programBytes("setup"), 0644);
    writeFile(folder + "/Data.dat.uTMP", "new data", 0644);
    SpawnOptions options = recording();
    options.delayMs = 300;

    ASSERT_EQ(runApplier(launcherWords(program, row.params), options), 0);
    const std::optional<Record> setup = readRecord(record("Setup.exe"));
    const std::optional<Record> restarted = readRecord(record("Qorv"));
    ASSERT_TRUE(setup.has_value());
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(setup->program, folder + "/Setup.exe");
    EXPECT_EQ(setup->args, row.args);
    EXPECT_EQ(setup->attributes, "34");
    EXPECT_EQ(restarted->program, program);
    EXPECT_EQ(restarted->args, row.args);
    EXPECT_GE(restarted->started, setup->ended) << "the program started while the setup program ran";
    EXPECT_FALSE(exists(folder + "/Setup.exe"));
    EXPECT_FALSE(exists(folder + "/Setup.exe.uTMP"));
    EXPECT_EQ(readText(program), programBytes("old"));
    EXPECT_EQ(readText(folder + "/Data.dat"), "new data");
    ::unlink(record("Setup.exe").c_str());
    ::unlink(record("Qorv").c_str());
  }
}

TEST_F(ApplierTest, ASetupProgramWhoseNameIsALinkIsNeitherMovedNorRun) {
  TempFolder scratch;
  const std::string folder = scratch.path();
  const std::string program = folder + "/Qorv";
  const std::string elsewhere = dir_ / "Elsewhere";
  writeFile(program, programBytes("old"), 0755);
  writeFile(elsewhere, programBytes("elsewhere"), 0755);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (folder + "/Setup.exe").c_str()), 0);
  writeFile(folder + "/Setup.exe.uTMP", programBytes("setup"), 0644);

  ASSERT_EQ(runApplier(launcherWords(program, "/afterupgrade1"), recording()), 0);
  const std::optional<Record> restarted = readRecord(record("Qorv"));
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(restarted->args, std::vector<std::string>{"/afterupgrade"});
  // A setup program would have ended before the program started.
  EXPECT_FALSE(exists(record("Setup.exe")));
  EXPECT_FALSE(exists(record("Elsewhere")));
  EXPECT_EQ(readText(elsewhere), programBytes("elsewhere"));
  EXPECT_EQ(readText(folder + "/Setup.exe.uTMP"), programBytes("setup"));
  struct stat st {};
  EXPECT_TRUE(::lstat((folder + "/Setup.exe").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

TEST_F(ApplierTest, WaitsAtLowPriorityWhileTheProgramRuns) {
  const std::string folder = makeFolder("app");
  const std::string program = folder + "/Qorv";
  writeFile(program, programBytes("old"), 0755);
  writeFile(program + ".uTMP", programBytes("new"), 0644);
  RunningCopy running(program, dir_ / "release");
  ASSERT_TRUE(running.running());

  const pid_t applier = spawn(launcherWords(program, "/afterupgrade0"), recording());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(isRunning(applier)) << "the applier did not wait";
  EXPECT_TRUE(exists(program + ".uTMP"));
  EXPECT_EQ(readText(program), programBytes("old"));
  EXPECT_FALSE(exists(record("Qorv")));
  const std::vector<pid_t> pollers = childrenOf(applier);
  ASSERT_EQ(pollers.size(), 1U);
  EXPECT_EQ(niceOf(pollers[0]), 19);

  running.end();
  const std::optional<int> status = waitExit(applier);
  ASSERT_TRUE(status.has_value()) << "the applier kept waiting after the program ended";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const std::optional<Record> r = readRecord(record("Qorv"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->nice, ::getpriority(PRIO_PROCESS, 0)) << "the restarted program kept the waiting priority";
  EXPECT_EQ(readText(program), programBytes("new"));
}

TEST_F(ApplierTest, AFileThatCanNeverBeWrittenEndsTheWaitAtOnce) {
  struct Row {
    const char* name;
    mode_t programMode;
    mode_t folderMode;
    bool asNobody;
  };
  const std::vector<Row> rows = {
      {"read-only program file", 0555, 0755, false},
      {"read-only folder", 0755, 0555, true},
  };
  ::chmod(dir_.path().c_str(), 0755);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = makeFolder(std::string("ro-") + (row.asNobody ? "folder" : "file"));
    const std::string program = folder + "/Qorv";
    writeFile(program, programBytes("old"), row.programMode);
    // The program file itself stays writable for the applier's user, so
    // that only the folder stands in the way.
    if (row.asNobody && ::geteuid() == 0) {
      ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
    }
    writeFile(program + ".uTMP", programBytes("new"), 0644);
    writeFile(folder + "/Data.dat.uTMP", "new data", 0644);
    ::chmod(folder.c_str(), row.folderMode);
    RunningCopy running(program, dir_ / (std::string("release-") + row.name));
    ASSERT_TRUE(running.running());
    SpawnOptions options = recording();
    options.asNobody = row.asNobody;

    ASSERT_EQ(runApplier(launcherWords(program, "/afterupgrade0"), options), 0);
    EXPECT_TRUE(running.running()) << "the applier waited for the program to end";
    ASSERT_TRUE(readRecord(record("Qorv")).has_value()) << "the program was not started";
    EXPECT_EQ(readText(program), programBytes("old"));
    EXPECT_EQ(readText(program + ".uTMP"), programBytes("new"));
    EXPECT_EQ(readText(folder + "/Data.dat.uTMP"), "new data");
    EXPECT_FALSE(exists(folder + "/Data.dat"));
    running.end();
    ::chmod(folder.c_str(), 0755);
    ::unlink(record("Qorv").c_str());
  }
}

// A program file name that leaves no room for the journal's name beside it
// ("<name>.uKEPT" longer than a file name may be): nothing that could not
// be put back is replaced. Every file stays as it was, pending ones
// included, and the old program starts with the restart parameters.
TEST_F(ApplierTest, WithoutRoomForTheJournalNothingMoves) {
  const std::string folder = makeFolder("long");
  const std::string name(250, 'Q');  // "<name>.uTMP" is 255 bytes, "<name>.uKEPT" 256
  const std::string program = folder + "/" + name;
  writeFile(program, programBytes("old"), 0755);
  writeFile(program + ".uTMP", programBytes("new"), 0644);
  writeFile(folder + "/Data.dat", "old data", 0644);
  writeFile(folder + "/Data.dat.uTMP", "new data", 0644);

  ASSERT_EQ(runApplier(launcherWords(program, "/afterupgrade0"), recording()), 0);
  const std::optional<Record> r = readRecord(record(name.substr(0, 200)));
  ASSERT_TRUE(r.has_value()) << "the program was not started";
  EXPECT_EQ(r->args, std::vector<std::string>{"/afterupgrade"});
  EXPECT_EQ(readText(program), programBytes("old"));
  EXPECT_EQ(readText(program + ".uTMP"), programBytes("new"));
  EXPECT_EQ(readText(folder + "/Data.dat"), "old data");
  EXPECT_EQ(readText(folder + "/Data.dat.uTMP"), "new data");
  EXPECT_FALSE(exists(folder + "/Data.dat.uOLD"));
}

// An upgrade of a program, some data and a new file, as the launcher leaves
// it for the applier: the old files, their pending new ones, and the
// announced version beside the program.
struct KeptUpgrade {
  std::string folder, program;
  ino_t oldProgramInode = 0;
  std::string oldProgram = programBytes("old");
  std::string newProgram = programBytes("new, and broken");

  explicit KeptUpgrade(const std::string& where) : folder(where), program(where + "/Qorv") {
    writeFile(program, oldProgram, 0751);
    writeFile(folder + "/QorvNew.exe.uTMP", newProgram, 0644);
    writeFile(folder + "/Data.dat", "old data", 0640);
    writeFile(folder + "/Data.dat.uTMP", "new data", 0600);
    writeFile(folder + "/Fresh.txt.uTMP", "fresh", 0644);
    writeFile(program + ".uVERSION", "1.0.0.7", 0644);
    struct stat st {};
    ::stat(program.c_str(), &st);
    oldProgramInode = st.st_ino;
  }
  // Which copies of the program started, in order: their pid and size.
  static std::vector<std::pair<pid_t, std::size_t>> starts(const std::string& records) {
    std::vector<std::pair<pid_t, std::size_t>> result;
    const std::string text = readText(records + "/Qorv.starts");
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      long pid = 0;
      long long size = 0;
      if (std::sscanf(text.c_str() + at, "%ld %lld", &pid, &size) == 2) {
        result.emplace_back(static_cast<pid_t>(pid), static_cast<std::size_t>(size));
      }
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
  }
};

// The new program ends at once without reporting, or runs on without
// reporting past the bound: the old files come back, the new file goes,
// the version is refused, the notice is left, and the old program starts
// with the restart parameters. A program that hung has been ended.
TEST_F(ApplierTest, AProgramThatDoesNotReportIsRevertedAndTheOldOneStarts) {
  struct Row {
    const char* name;
    const char* mode;
  };
  for (const Row& row : {Row{"ends at once with an error", "exit"}, Row{"never reports", "hang"}}) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    KeptUpgrade up(scratch.path());
    ::unlink((records() + "/Qorv.starts").c_str());
    SpawnOptions options = recording();
    options.env = {std::string("QORV_STANDIN_MODE=") + row.mode,
                   "QORV_STANDIN_MODE_SIZE=" + std::to_string(up.newProgram.size()),
                   "QORV_APPLIER_REPORT_BOUND_MS=1500"};

    ASSERT_EQ(runApplier(launcherWords(up.program, "/afterupgrade0"), options), 0);
    // Both copies started, the new one first.
    std::vector<std::pair<pid_t, std::size_t>> starts;
    const auto deadline = Clock::now() + kBound;
    while ((starts = KeptUpgrade::starts(records())).size() < 2 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(starts.size(), 2U);
    EXPECT_EQ(starts[0].second, up.newProgram.size());
    EXPECT_EQ(starts[1].second, up.oldProgram.size());
    EXPECT_NE(::kill(starts[0].first, 0), 0) << "the new program still runs";
    const std::optional<Record> r = readRecord(record("Qorv"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->args, std::vector<std::string>{"/afterupgrade"});

    EXPECT_EQ(readText(up.program), up.oldProgram);
    EXPECT_EQ(modeOf(up.program), 0751U);
    struct stat st {};
    ASSERT_EQ(::stat(up.program.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, up.oldProgramInode) << "the old program file itself is back";
    EXPECT_EQ(readText(scratch / "Data.dat"), "old data");
    EXPECT_EQ(modeOf(scratch / "Data.dat"), 0640U);
    for (const char* gone : {"Fresh.txt", "Fresh.txt.uTMP", "Data.dat.uTMP", "QorvNew.exe.uTMP", "Qorv.uOLD",
                             "Data.dat.uOLD", "Qorv.uKEPT", "Qorv.uUNDO", "Qorv.uOK", "Qorv.uVERSION"}) {
      EXPECT_FALSE(exists(scratch / gone)) << gone;
    }
    EXPECT_EQ(readText(up.program + ".uREFUSED"), "1.0.0.7");
    EXPECT_EQ(readText(up.program + ".uREVERTED"), "1.0.0.7");
    ::unlink(record("Qorv").c_str());
  }
}

// The new program reports: it stays, and the kept files, the announced
// version and an earlier refusal go.
TEST_F(ApplierTest, AProgramThatReportsKeepsRunningAndTheKeptFilesGo) {
  TempFolder scratch;
  KeptUpgrade up(scratch.path());
  writeFile(up.program + ".uREFUSED", "1.0.0.5", 0644);

  ASSERT_EQ(runApplier(launcherWords(up.program, "/afterupgrade0"), recording()), 0);
  const std::vector<std::pair<pid_t, std::size_t>> starts = KeptUpgrade::starts(records());
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].second, up.newProgram.size());
  EXPECT_EQ(readText(up.program), up.newProgram);
  EXPECT_EQ(readText(scratch / "Data.dat"), "new data");
  EXPECT_EQ(readText(scratch / "Fresh.txt"), "fresh");
  for (const char* gone : {"Qorv.uOLD", "Data.dat.uOLD", "Qorv.uKEPT", "Qorv.uDONE", "Qorv.uOK", "Qorv.uVERSION",
                           "Qorv.uREFUSED", "Qorv.uREVERTED"}) {
    EXPECT_FALSE(exists(scratch / gone)) << gone;
  }
}

// What a killed applier left is finished by the next run: an undo is
// completed (and its notice left), a cleanup is completed, and an undecided
// upgrade is continued, its kept files keeping the oldest bytes.
TEST_F(ApplierTest, TheNextRunFinishesWhatAKilledOneLeft) {
  const std::string journal = std::string("OQorv") + '\0' + "OData.dat" + '\0' + "NFresh.txt" + '\0';
  struct Row {
    const char* name;
    const char* journalName;
    bool programMoved;  // the new program is at the program's name
    const char* mode;   // the restarted program's behaviour ("" works)
    std::string program, data;
    bool fresh;
  };
  const std::string oldProgram = programBytes("old"), newProgram = programBytes("new, and broken");
  const std::vector<Row> rows = {
      {"an undo, half done", "Qorv.uUNDO", false, "", oldProgram, "old data", false},
      {"a cleanup, half done", "Qorv.uDONE", true, "", newProgram, "newer data", true},
      {"undecided, then reported", "Qorv.uKEPT", true, "", newProgram, "newer data", true},
      {"undecided, then no report", "Qorv.uKEPT", true, "exit", oldProgram, "old data", false},
      // The earlier program reported before its applier ended: that upgrade
      // stays, and only this run's own move is undone.
      {"reported before the applier ended", "Qorv.uKEPT", true, "exit", newProgram, "new data", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    const std::string folder = scratch.path(), program = folder + "/Qorv";
    // The program's entry was handled, the data's not yet.
    writeFile(program, row.programMoved ? newProgram : oldProgram, 0755);
    if (row.programMoved) writeFile(program + ".uOLD", oldProgram, 0755);
    writeFile(folder + "/Data.dat", "new data", 0644);
    writeFile(folder + "/Data.dat.uOLD", "old data", 0644);
    writeFile(folder + "/Fresh.txt", "fresh", 0644);
    writeText(folder + "/" + row.journalName, journal);
    writeFile(program + ".uREFUSED", "1.0.0.7", 0644);
    const bool reportedBefore = std::string(row.name) == "reported before the applier ended";
    if (reportedBefore) writeFile(program + ".uOK", "", 0644);
    // The next upgrade brings newer data, announced as 1.0.0.8.
    writeFile(folder + "/Data.dat.uTMP", "newer data", 0644);
    writeFile(program + ".uVERSION", "1.0.0.8", 0644);
    SpawnOptions options = recording();
    options.env = {std::string("QORV_STANDIN_MODE=") + row.mode,
                   "QORV_STANDIN_MODE_SIZE=" + std::to_string(newProgram.size())};

    ASSERT_EQ(runApplier(launcherWords(program, "/afterupgrade0"), options), 0);
    ASSERT_TRUE(readRecord(record("Qorv")).has_value());
    EXPECT_EQ(readText(program), row.program);
    if (std::string(row.journalName) == "Qorv.uUNDO") {
      // The undo finished first; the newer data is then a new upgrade,
      // which the working old program confirmed.
      EXPECT_EQ(readText(folder + "/Data.dat"), "newer data");
      EXPECT_EQ(readText(program + ".uREVERTED"), "1.0.0.7");
    } else {
      EXPECT_EQ(readText(folder + "/Data.dat"), row.data);
    }
    EXPECT_EQ(exists(folder + "/Fresh.txt"), row.fresh);
    // This run's version stays this run's: refused when its own moves were
    // undone, gone when they stayed.
    const bool undone = std::string(row.mode) == "exit";
    EXPECT_FALSE(exists(program + ".uVERSION"));
    if (undone) {
      EXPECT_EQ(readText(program + ".uREFUSED"), "1.0.0.8");
    }
    for (const char* gone : {"Qorv.uOLD", "Data.dat.uOLD", "Qorv.uKEPT", "Qorv.uDONE", "Qorv.uUNDO"}) {
      EXPECT_FALSE(exists(folder + "/" + gone)) << gone;
    }
    ::unlink(record("Qorv").c_str());
  }
}

// A run killed while it moved one data file left its entry in the journal,
// with or without the second name, and the file itself not yet moved. The
// next run moves it and, when no report comes, the old data is back.
TEST_F(ApplierTest, AnEntryWhoseFileHadNotMovedKeepsItsOldContent) {
  struct Row {
    const char* name;
    bool linked;  // the killed run had given the file its ".uOLD" name
  };
  const std::string oldProgram = programBytes("old"), newProgram = programBytes("new, and broken");
  for (const Row& row : {Row{"stopped before the link", false}, Row{"stopped after the link", true}}) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    const std::string folder = scratch.path(), program = folder + "/Qorv";
    writeFile(program, newProgram, 0755);
    writeFile(program + ".uOLD", oldProgram, 0755);
    writeFile(folder + "/Data.dat", "old data", 0644);
    if (row.linked) {
      ASSERT_EQ(::link((folder + "/Data.dat").c_str(), (folder + "/Data.dat.uOLD").c_str()), 0);
    }
    writeFile(folder + "/Data.dat.uTMP", "new data", 0644);
    writeText(program + ".uKEPT", std::string("OQorv") + '\0' + "OData.dat" + '\0');
    writeFile(program + ".uVERSION", "1.0.0.7", 0644);
    SpawnOptions options = recording();
    options.env = {"QORV_STANDIN_MODE=exit", "QORV_STANDIN_MODE_SIZE=" + std::to_string(newProgram.size())};

    ASSERT_EQ(runApplier(launcherWords(program, "/afterupgrade0"), options), 0);
    ASSERT_TRUE(readRecord(record("Qorv")).has_value());
    EXPECT_EQ(readText(program), oldProgram);
    EXPECT_EQ(readText(folder + "/Data.dat"), "old data");
    EXPECT_EQ(readText(program + ".uREFUSED"), "1.0.0.7");
    for (const char* gone : {"Qorv.uOLD", "Data.dat.uOLD", "Data.dat.uTMP", "Qorv.uKEPT", "Qorv.uUNDO"}) {
      EXPECT_FALSE(exists(folder + "/" + gone)) << gone;
    }
    ::unlink(record("Qorv").c_str());
  }
}

TEST(ApplierWait, TheProcessScanFindsWhoRunsAFile) {
  TempFolder dir;
  const std::string program = dir / "Qorv";
  writeFile(program, programBytes("scan"), 0755);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(qorv_file_is_run(st.st_dev, st.st_ino), 0);
  {
    RunningCopy running(program, dir / "release");
    ASSERT_TRUE(running.running());
    EXPECT_EQ(qorv_file_is_run(st.st_dev, st.st_ino), 1);
    // Still found after its name has gone: the process runs the file, not
    // the name.
    ASSERT_EQ(::rename(program.c_str(), (dir / "renamed").c_str()), 0);
    EXPECT_EQ(qorv_file_is_run(st.st_dev, st.st_ino), 1);
  }
  EXPECT_EQ(qorv_file_is_run(st.st_dev, st.st_ino), 0);
}

}  // namespace
}  // namespace qorv::applier
