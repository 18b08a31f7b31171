// The signal wait on the main loop, the online test and the browser lookup
// against registry contents of the test's own, and OpenURL starting a real
// program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/Events.h"
#include "platform/messages/Messages.h"
#include "platform/messages/Windows.h"
#include "platform/system/Registry.h"
#include "support/auUtils.h"
#include "tests/support/Watchdog.h"

using namespace qorv;
using namespace qorv::platform;
namespace fs = std::filesystem;

namespace {

// Ends a wait that did not end by itself, so a lost message fails the test
// instead of hanging it.
class Watchdog : public qorv::testing::Watchdog {
public:
  // On expiry, the watchdog calls SetSignal on the caller's handle from its own thread, which ends
  // the pending wait. Fired then reports that this happened.
  Watchdog(HANDLE& signal, std::chrono::milliseconds limit)
      : qorv::testing::Watchdog(limit, Expiry().OnThread([&signal] { SetSignal(signal); })) {}
  void Stop() { Disarm(); }
  bool Fired() const { return Expired(); }
};

class SupportSystemTest : public ::testing::Test {
protected:
  // The message loop is set up once for the whole suite, before any test allocates a window.
  static void SetUpTestSuite() { InitMessageLoop(); }
  // The fake registry and address list are cleared after each test, so one test's contents never
  // reach the next.
  void TearDown() override {
    ClearTestRegistry();
    ClearTestIPv4Addresses();
  }
};

// Reads the whole file, giving an empty string if the file cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls up to 200 times at 25 ms, about 5 seconds in all. It needs a non-empty file because the
// scripts move only complete output into place.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

// The handler sets the signal on the third timer tick. The wait has a timeout of 0 and returns
// only after that tick.
TEST_F(SupportSystemTest, WaitForSignalEndsOnSetSignalFromAMessageHandler) {
  HANDLE signal = nullptr;
  int ticks = 0;
  HWND window = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER) {
      ++ticks;
      if (ticks == 3) SetSignal(signal);
    }
  });
  ASSERT_NE(window, nullptr);
  ASSERT_NE(SetTimer(window, 1, 20, nullptr), 0U);
  Watchdog watchdog(signal, std::chrono::seconds(5));
  WaitForSignal(signal, 0, true);
  watchdog.Stop();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(ticks, 3);
  // After the wait, the handle is INVALID_HANDLE_VALUE, so a later SetSignal finds nothing to
  // signal.
  EXPECT_EQ(signal, INVALID_HANDLE_VALUE);
  SetSignal(signal);  // after the wait: nothing to signal, nothing breaks
  EXPECT_EQ(signal, INVALID_HANDLE_VALUE);
  KillTimer(window, 1);
  DeallocateHWnd(window);
}

// A 100 ms wait with nothing arriving. The 90 ms lower bound leaves room for timer granularity.
TEST_F(SupportSystemTest, WaitForSignalTimesOutWhenNothingArrives) {
  HANDLE signal = nullptr;
  SetSignal(signal);  // before any wait: does nothing
  const auto start = std::chrono::steady_clock::now();
  WaitForSignal(signal, 100, true);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_EQ(signal, INVALID_HANDLE_VALUE);
}

// A dial-up value of 1 means online and 0 or 2 means offline, whether stored as a DWORD or as
// binary, where the first byte counts. Data longer than 4 bytes, a missing value or a missing key
// leaves the decision to the address test.
TEST_F(SupportSystemTest, IsOnlineReadsTheDialUpStateFirst) {
  const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\RemoteAccess";
  struct Row {
    const char* name;
    std::vector<TestRegistryEntry> contents;
    int expected;  // -1: the address test decides
  };
  const Row rows[] = {
      {"value 1", {{key, "Remote Connection", REG_DWORD, RegistryDword(1)}}, 1},
      {"value 0", {{key, "Remote Connection", REG_DWORD, RegistryDword(0)}}, 0},
      {"value 2", {{key, "Remote Connection", REG_BINARY, std::string("\x02", 1)}}, 0},
      {"first byte 1 of binary data", {{key, "Remote Connection", REG_BINARY, std::string("\x01\x07", 2)}}, 1},
      {"data longer than 4 bytes", {{key, "Remote Connection", REG_BINARY, std::string(8, '\x01')}}, -1},
      {"key without the value", {{key, "", REG_NONE, ""}}, -1},
      {"no key", {}, -1},
  };
  // Each row under an address list that says online and one that says
  // offline, so that a dial-up value is seen to win over the addresses.
  for (const bool addressesOnline : {true, false}) {
    // An address list with a non-loopback address says online; loopback alone says offline.
    SetTestIPv4Addresses(addressesOnline ? std::vector<std::string>{"127.0.0.1", "192.168.1.20"}
                                         : std::vector<std::string>{"127.0.0.1"});
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (addressesOnline ? ", addresses online" : ", addresses offline"));
      SetTestRegistry(r.contents);
      // A row marked -1 must simply follow the address list.
      EXPECT_EQ(IsOnline(), r.expected == -1 ? addressesOnline : r.expected == 1);
    }
  }
}

TEST_F(SupportSystemTest, TheLastAddressDecidesWhetherTheMachineIsOnline) {
  struct Row {
    std::vector<std::string> addresses;
    bool expected;
  };
  const Row rows[] = {
      {{}, false},
      {{"127.0.0.1"}, false},
      {{"10.0.0.7"}, true},
      {{"127.0.0.1", "10.0.0.7"}, true},
      {{"10.0.0.7", "127.0.0.1"}, false},
      {{"192.168.1.20", "10.0.0.7"}, true},
  };
  for (const Row& r : rows) {
    std::string trace;
    for (const std::string& a : r.addresses) trace += a + " ";
    SCOPED_TRACE("addresses: " + trace);
    SetTestIPv4Addresses(r.addresses);
    EXPECT_EQ(HasNonLoopbackAddress(), r.expected);
  }
}

// The extension's default value names the file type. Under its shell key, the first verb in list
// order whose name contains "open", in any case, is chosen. Failing that, the first verb with a
// command is used. Only the program part of the command is returned.
TEST_F(SupportSystemTest, GetAssociatedProgramWalksTheFileTypeKeys) {
  struct Row {
    const char* name;
    std::vector<TestRegistryEntry> contents;
    const char* ext;
    const char* expected;
  };
  const Row rows[] = {
      {"open command",
       {{"HKCR\\.html", "", REG_SZ, "htmlfile"},
        {"HKCR\\htmlfile\\shell\\open\\command", "", REG_SZ, R"("C:\Browser\browser.exe" -nohome "%1")"}},
       ".html",
       R"(C:\Browser\browser.exe)"},
      {"verb containing open, first in list order",
       {{"HKCR\\.html", "", REG_SZ, "htmlfile"},
        {"HKCR\\htmlfile\\shell\\print\\command", "", REG_SZ, "printer.exe %1"},
        {"HKCR\\htmlfile\\shell\\OpenNew\\command", "", REG_SZ, "first.exe -new %1"},
        {"HKCR\\htmlfile\\shell\\reopen\\command", "", REG_SZ, "second.exe %1"}},
       ".html",
       "first.exe"},
      {"no verb containing open: first verb with a command",
       {{"HKCR\\.html", "", REG_SZ, "htmlfile"},
        {"HKCR\\htmlfile\\shell\\view", "", REG_NONE, ""},
        {"HKCR\\htmlfile\\shell\\edit\\command", "", REG_SZ, "editor.exe /e %1"}},
       ".html",
       "editor.exe"},
      {"no file type", {{"HKCR\\.html", "", REG_NONE, ""}}, ".html", ""},
      {"file type key missing", {{"HKCR\\.html", "", REG_SZ, "htmlfile"}}, ".html", ""},
      {"command value not text",
       {{"HKCR\\.html", "", REG_SZ, "htmlfile"},
        {"HKCR\\htmlfile\\shell\\open\\command", "", REG_DWORD, RegistryDword(7)}},
       ".html",
       ""},
      {"empty extension", {{"HKCR\\", "", REG_SZ, "htmlfile"}}, "", ""},
      {"dot only", {{"HKCR\\.", "", REG_SZ, "htmlfile"}}, ".", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetTestRegistry(r.contents);
    EXPECT_EQ(GetAssociatedProgram(r.ext), r.expected);
  }
}

// The desktop backend: a default browser registered in an XDG data folder of
// the test's own.
TEST_F(SupportSystemTest, GetAssociatedProgramFromTheDesktopAssociations) {
  // A fresh folder holds the test's desktop entry and defaults. The system XDG folders point at a
  // path that does not exist, so only the test's files are seen.
  char pattern[] = "/tmp/qorv-xdg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  fs::create_directories(root + "/data/applications");
  fs::create_directories(root + "/config");
  std::ofstream(root + "/data/applications/testbrowser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Browser\n"
         "Exec=/opt/browser/bin/browser --new-window %U\nMimeType=text/html;\n";
  std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\ntext/html=testbrowser.desktop\n";
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
  // With an empty registry, the lookup must come from the desktop associations.
  ClearTestRegistry();
  // Only the program from the Exec line is returned: the options and %U are dropped.
  EXPECT_EQ(GetAssociatedProgram(".html"), "/opt/browser/bin/browser");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CONFIG_DIRS");
  fs::remove_all(root);
}

// A real program stands in for the browser and for xdg-open; each writes the
// arguments it got, one a line.
TEST_F(SupportSystemTest, OpenURLStartsTheBrowserWithTheURLAsOneArgument) {
  char pattern[] = "/tmp/qorv-open-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The script writes its arguments to a temporary file and then moves it into place, so
  // WaitForFile never reads a half-written file.
  const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\"\n"
                             "mv \"$0.out.tmp\" \"$0.out\"\n";
  for (const char* name : {"/browser", "/xdg-open"}) {
    std::ofstream(dir + name) << script;
    chmod((dir + name).c_str(), 0700);
  }
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The test folder goes first on PATH, so its xdg-open is found before any real one.
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);

  SetTestRegistry({{"HKCR\\.html", "", REG_SZ, "testbrowser"},
                   {"HKCR\\testbrowser\\shell\\open\\command", "", REG_SZ, "\"" + dir + "/browser\" --new-window \"%1\""}});
  OpenURL(R"(portal.example/news?a=1 b" --evil \" c\)", true);
  ASSERT_TRUE(WaitForFile(dir + "/browser.out"));
  EXPECT_EQ(ReadAll(dir + "/browser.out"), R"(http://portal.example/news?a=1 b" --evil \" c\)" "\n");

  // With false, the address goes to xdg-open rather than to the registered browser, and its https
  // scheme is kept.
  OpenURL("https://portal.example/", false);
  ASSERT_TRUE(WaitForFile(dir + "/xdg-open.out"));
  EXPECT_EQ(ReadAll(dir + "/xdg-open.out"), "https://portal.example/\n");

  // No registered browser: the address goes to the shell.
  fs::remove(dir + "/xdg-open.out");
  SetTestRegistry({});
  OpenURL("portal.example", true);
  ASSERT_TRUE(WaitForFile(dir + "/xdg-open.out"));
  EXPECT_EQ(ReadAll(dir + "/xdg-open.out"), "http://portal.example\n");

  // PATH is restored before the folder is removed.
  setenv("PATH", oldPath.c_str(), 1);
  fs::remove_all(dir);
}

// Last in the binary: terminating is final for the process. A wait that is
// running ends when a message handler terminates the application, and a
// later wait returns at once.
TEST_F(SupportSystemTest, ZZWaitForSignalStopsWhenTheApplicationTerminates) {
  // The handler terminates the application on the first timer tick.
  HANDLE signal = nullptr;
  HWND window = AllocateHWnd([](TMessage& m) {
    if (m.Msg == WM_TIMER) TerminateApplication();
  });
  ASSERT_NE(window, nullptr);
  ASSERT_NE(SetTimer(window, 1, 20, nullptr), 0U);
  {
    Watchdog watchdog(signal, std::chrono::seconds(5));
    WaitForSignal(signal, 0, true);
    watchdog.Stop();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_TRUE(ApplicationTerminated());
    EXPECT_EQ(signal, INVALID_HANDLE_VALUE);
  }
  KillTimer(window, 1);
  DeallocateHWnd(window);

  // A wait begun after termination must return at once without the watchdog firing, and it leaves
  // the handle invalid.
  signal = nullptr;
  Watchdog watchdog(signal, std::chrono::seconds(5));
  WaitForSignal(signal, 0, true);
  watchdog.Stop();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(signal, INVALID_HANDLE_VALUE);
}
