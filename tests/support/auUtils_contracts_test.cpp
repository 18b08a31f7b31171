// CloseApplication and GetTempFolder's fallback: the helpers whose effect is
// the whole program's. Termination is final for a process, so each closing
// case runs in a process of its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system/Process.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "support/auUtils.h"
#include "tests/servers/ServerProcess.h"
#include "tests/ui/UITestSupport.h"

namespace qorv {
namespace {

using namespace platform;

// Registers the headless environment for every test in the binary. Keeping the pointer in a static
// makes the call run during static initialisation.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new platform::testing::HeadlessEnvironment);

// Exit codes of the closing scenarios: 0 is the promise kept, every other
// value names what went wrong.
enum Outcome { kKept = 0, kLoopDidNotEnd = 1, kFormNotAsked = 2, kNotTerminated = 3, kFormNotClosed = 4 };

// Runs the main loop with a main form and calls CloseApplication from inside
// it, as the program's handlers do. CanClose is the main form's answer.
int CloseFromTheLoop(bool canClose) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  int asked = 0;
  int closed = 0;
  // Counts each close query and answers it with canClose.
  main->OnCloseQuery = TCloseQueryEvent(nullptr, [&](TObject*, bool& can) {
    ++asked;
    can = canClose;
  });
  main->OnClose = TCloseEvent(nullptr, [&](TObject*, TCloseAction&) { ++closed; });
  // The timer belongs to the main form and fires 20 ms into Run. It disables itself first, so
  // CloseApplication runs only once, from inside the loop.
  auto* timer = new TTimer(main);
  timer->SetInterval(20);
  timer->SetOnTimer(TNotifyEvent(nullptr, [&](TObject*) {
    timer->SetEnabled(false);
    CloseApplication();
  }));
  bool watchdogFired = false;
  // If CloseApplication never ends the loop, the watchdog terminates it after 10000 ms, so a hang
  // is reported as kLoopDidNotEnd instead of blocking the test.
  platform::testing::Watchdog dog(10000, [&] {
    watchdogFired = true;
    Application->Terminate();
  });
  Application->Run();
  if (watchdogFired) return kLoopDidNotEnd;
  if (asked != 1) return kFormNotAsked;
  // The Application flag and ApplicationTerminated must both report termination.
  if (!Application->Terminated() || !ApplicationTerminated()) return kNotTerminated;
  // OnClose must run exactly once when the form agrees and never when it refuses. Termination is
  // required either way.
  if (canClose && closed != 1) return kFormNotClosed;
  if (!canClose && closed != 0) return kFormNotClosed;
  return kKept;
}

TEST(CloseApplication, ClosesTheMainFormAndTerminates) {
  // The threadsafe style re-runs the test binary for the child, so each closing case starts from a
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit skips destructors and atexit handlers, so the exit code is exactly the outcome the
  // child computed.
  EXPECT_EXIT(std::_Exit(CloseFromTheLoop(true)), ::testing::ExitedWithCode(kKept), "");
}

TEST(CloseApplication, TerminatesEvenWhenTheMainFormRefusesToClose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(CloseFromTheLoop(false)), ::testing::ExitedWithCode(kKept), "");
}

TEST(CloseApplication, WithoutAMainFormTerminates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ASSERT_EQ(Application->MainForm(), nullptr);
        CloseApplication();
        std::_Exit(Application->Terminated() && ApplicationTerminated() ? kKept : kNotTerminated);
      },
      ::testing::ExitedWithCode(kKept), "");
}

#ifndef _WIN32
// Sets an environment variable for a scope.
class ScopedEnv {
public:
  // Saves the old value, if there was one, before changing it. A null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts the saved value back, or unsets the variable if it had none.
  ~ScopedEnv() {
    if (had_)
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the object. The callers here pass string
  // literals.
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(TempFolder, IsThePrivateFolderOrElseTheProgramsFolder) {
  qorv::testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The private folder's name is "qorv-" followed by the effective user id.
  const std::string own = "qorv-" + std::to_string(::geteuid());
  const std::string exe = GetModuleFileName();
  ASSERT_FALSE(exe.empty());
  const std::string programFolder = std::filesystem::path(exe).parent_path().string() + "/";

  std::filesystem::create_directories(dir.file("usable"));
  std::filesystem::create_directories(dir.file("blocked"));
  // A regular file placed where the private folder would go.
  std::ofstream(dir.file("blocked/" + own)) << "a file where the private folder belongs";
  std::filesystem::create_directories(dir.file("open/" + own));
  // 0755 lets others read and enter the folder, and the test expects such a folder to be passed
  // over.
  ASSERT_EQ(::chmod(dir.file("open/" + own).c_str(), 0755), 0);
  struct Row {
    const char* what;
    std::string tmpdir;
    std::string expected;
  };
  const Row rows[] = {
      {"a usable TMPDIR", dir.file("usable"), dir.file("usable/" + own) + "/"},
      {"a file in the private folder's place", dir.file("blocked"), programFolder},
      {"a private folder open to others", dir.file("open"), programFolder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // XDG_RUNTIME_DIR is unset for each row, so TMPDIR alone decides the outcome.
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", row.tmpdir.c_str());
    // The "left over" value shows that GetTempFolder overwrites its output.
    std::string folder = "left over";
    GetTempFolder(folder);
    EXPECT_EQ(folder, row.expected);
  }
  // Checks that the usable result and the fallback differ, so the rows can actually tell the two
  // apart.
  EXPECT_NE(programFolder, dir.file("usable/" + own) + "/");
}

#else
TEST(TempFolder, IsThePrivateFolderOrElseTheProgramsFolder) {
  GTEST_SKIP() << "Windows: the temporary folder is the system's per-user one (GetTempPath); "
                  "XDG_RUNTIME_DIR, TMPDIR and the owner checks are Linux's";
}
#endif

}  // namespace
}  // namespace qorv
