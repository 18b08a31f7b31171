// The registry calls on both platforms: the test registry and the Exec-line
// translation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/Registry.h"

namespace qorv::platform {
namespace {

const char kRemoteAccess[] = "System\\CurrentControlSet\\Services\\RemoteAccess";

class TestRegistry : public ::testing::Test {
protected:
  void TearDown() override { ClearTestRegistry(); }
};

TEST_F(TestRegistry, OpensKeysAndReadsTypedValues) {
  SetTestRegistry({
      {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RemoteAccess", "Remote Connection", REG_BINARY,
       std::string("\x01\x00\x00\x00", 4)},
      {"HKLM\\Software\\Qorv", "Count", REG_DWORD, RegistryDword(0x01020304)},
      {"HKCR\\.html", "", REG_SZ, "htmlfile"},
      {"HKCR\\htmlfile\\shell\\open\\command", "", REG_SZ, "\"C:\\b.exe\" \"%1\""},
      {"HKCR\\htmlfile\\shell\\edit", "", REG_NONE, ""},
  });
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kRemoteAccess, &key), static_cast<LSTATUS>(ERROR_SUCCESS));
  unsigned char data[4] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueEx(key, "remote connection", &type, data, &size), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 4U);
  EXPECT_EQ(data[0], 1);
  size = 2;
  EXPECT_EQ(RegQueryValueEx(key, "Remote Connection", nullptr, data, &size), static_cast<LSTATUS>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4U);
  EXPECT_EQ(RegQueryValueEx(key, "Other", nullptr, data, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_SUCCESS));

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\qorv", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_SUCCESS));
  DWORD count = 0;
  size = sizeof count;
  EXPECT_EQ(RegQueryValueEx(key, "Count", &type, reinterpret_cast<unsigned char*>(&count), &size),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(count, 0x01020304U);
  RegCloseKey(key);

  // Text values count their zero byte; a path from "\" starts at the root.
  HKEY html = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, ".html", &html), static_cast<LSTATUS>(ERROR_SUCCESS));
  char text[64] = {};
  size = 0;
  EXPECT_EQ(RegQueryValueEx(html, "", &type, nullptr, &size), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(size, 9U);
  std::int32_t textSize = sizeof text;
  EXPECT_EQ(RegQueryValue(html, "\\htmlfile\\shell\\open\\command", text, &textSize), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(text), "\"C:\\b.exe\" \"%1\"");
  EXPECT_EQ(textSize, 16);
  textSize = sizeof text;
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "htmlfile\\shell\\edit", text, &textSize), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(text), "");
  RegCloseKey(html);

  // Subkeys in the order given, then the end.
  HKEY shell = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "htmlfile\\shell", &shell), static_cast<LSTATUS>(ERROR_SUCCESS));
  char name[16];
  EXPECT_EQ(RegEnumKey(shell, 0, name, sizeof name), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(name), "open");
  EXPECT_EQ(RegEnumKey(shell, 1, name, sizeof name), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(name), "edit");
  EXPECT_EQ(RegEnumKey(shell, 2, name, sizeof name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegEnumKey(shell, 0, name, 3), static_cast<LSTATUS>(ERROR_MORE_DATA));
  RegCloseKey(shell);

  EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software", &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);

  // Back to the desktop view, which has no such key.
  ClearTestRegistry();
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kRemoteAccess, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST(DesktopRegistry, ExecLinesBecomeOpenCommands) {
  struct Row {
    const char* exec;
    const char* command;
  };
  const Row rows[] = {
      {"/opt/browser/bin/browser --new-window %U", "\"/opt/browser/bin/browser\" --new-window \"%1\""},
      {"/usr/lib/firefox/firefox %u", "\"/usr/lib/firefox/firefox\" \"%1\""},
      {"/usr/bin/chromium --incognito %U", "\"/usr/bin/chromium\" --incognito \"%1\""},
      {"epiphany %U", "\"epiphany\" \"%1\""},
      {"\"/opt/My Browser/run\" %f", "\"/opt/My Browser/run\" \"%1\""},
      {"browser --icon %i --class=%c %F", "\"browser\" --icon --class= \"%1\""},
      {"browser --url=%u", "\"browser\" --url=%1"},
      {"browser \"--title=a b\" --share=100%%", "\"browser\" \"--title=a b\" --share=100%"},
      {"browser \"--say=\\\"hi there\\\"\"", "\"browser\" \"--say=\\\"hi there\\\"\""},
      // A wrapper that only sets the environment: the program after it.
      {"env BAMF_DESKTOP_FILE_HINT=/x/firefox.desktop /snap/bin/firefox %u", "\"/snap/bin/firefox\" \"%1\""},
      // A program that needs more than the address (a sandbox runner) gives
      // no command: its program alone could not open the address.
      {"/usr/bin/flatpak run --branch=stable org.example.Browser @@u %U @@", ""},
      {"browser 100%%", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exec);
    EXPECT_EQ(DesktopExecToCommandLine(row.exec), row.command);
  }
}

// A desktop of our own: XDG folders under a temporary folder, with one
// browser entry and the associations that make it the default.
}  // namespace
}  // namespace qorv::platform
