// The desktop registry backend of Linux: file-type keys from the XDG MIME
// associations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TempFolder.h"
#include "platform/system/Registry.h"

namespace qorv::platform {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using test::writeText;

// A machine key for which the desktop backend has no counterpart.
const char kRemoteAccess[] = "System\\CurrentControlSet\\Services\\RemoteAccess";

class DesktopAssociations : public ::testing::Test {
protected:
  // All four XDG folder variables point into the temporary folder, and XDG_CURRENT_DESKTOP is
  // given nullptr, so the lookups see only the files this fixture writes.
  DesktopAssociations()
      : dataHome_("XDG_DATA_HOME", (dir_ / "data").c_str()),
        dataDirs_("XDG_DATA_DIRS", (dir_ / "sysdata").c_str()),
        configHome_("XDG_CONFIG_HOME", (dir_ / "config").c_str()),
        configDirs_("XDG_CONFIG_DIRS", (dir_ / "sysconfig").c_str()),
        desktop_("XDG_CURRENT_DESKTOP", nullptr) {
    // The user and system data folders each get an applications subfolder for the .desktop
    // entries.
    for (const char* folder : {"data", "data/applications", "sysdata", "sysdata/applications", "config", "sysconfig"}) {
      ::mkdir((dir_ / folder).c_str(), 0700);
    }
    // The user's browser entry declares text/html. The system's other entry declares no MIME type,
    // so it becomes the answer only where an association names it.
    writeText(dir_ / "data/applications/browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Browser\nExec=/opt/browser/bin/browser --new-window %U\n"
              "MimeType=text/html;\n");
    writeText(dir_ / "sysdata/applications/other.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\n");
  }
  // Clears the test registry so no view set by a test outlives the fixture.
  ~DesktopAssociations() override { ClearTestRegistry(); }

  // Returns the default value of a key under HKEY_CLASSES_ROOT. On failure it returns the status
  // in angle brackets, so ERROR_FILE_NOT_FOUND shows as "<2>" in a failed comparison.
  std::string query(const char* path) {
    char text[256] = {};
    std::int32_t size = sizeof text;
    const LSTATUS status = RegQueryValue(HKEY_CLASSES_ROOT, path, text, &size);
    return status == static_cast<LSTATUS>(ERROR_SUCCESS) ? std::string(text) : "<" + std::to_string(status) + ">";
  }

  // Declared before the ScopedEnv members, so it is constructed first; their initialisers use its
  // path.
  TempFolder dir_;
  ScopedEnv dataHome_;
  ScopedEnv dataDirs_;
  ScopedEnv configHome_;
  ScopedEnv configDirs_;
  ScopedEnv desktop_;
};

TEST_F(DesktopAssociations, DefaultBrowserAnswersTheFileTypeKeys) {
  // Clears the test registry first, so the desktop backend answers rather than any test registry
  // left set.
  ClearTestRegistry();
  // The first listed entry is not installed; the second one counts.
  writeText(dir_ / "config/mimeapps.list",
            "[Default Applications]\ntext/html=missing.desktop;browser.desktop;\n");
  // The extension lookup ignores letter case. The class key's default value is the entry's Name,
  // and its open command is translated from the Exec line.
  EXPECT_EQ(query(".html"), "browser.desktop");
  EXPECT_EQ(query(".HTM"), "browser.desktop");
  EXPECT_EQ(query("browser.desktop"), "Browser");
  EXPECT_EQ(query("browser.desktop\\shell\\open\\command"), "\"/opt/browser/bin/browser\" --new-window \"%1\"");
  // A leading backslash and differing letter case reach the same key.
  EXPECT_EQ(query("\\BROWSER.desktop\\Shell\\Open\\Command"), query("browser.desktop\\shell\\open\\command"));
  HKEY shell = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "browser.desktop\\shell", &shell), static_cast<LSTATUS>(ERROR_SUCCESS));
  char name[16];
  EXPECT_EQ(RegEnumKey(shell, 0, name, sizeof name), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(name), "open");
  // The shell key has "open" as its only subkey.
  EXPECT_EQ(RegEnumKey(shell, 1, name, sizeof name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
  RegCloseKey(shell);
  // Keys without a counterpart here do not exist.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kRemoteAccess, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "missing.desktop", &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "browser.desktop\\shell\\print", &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

// Each row writes one source, checks it and removes it before the next row, so only one source is
// in play at a time. With the cache, the first listed entry, browser.desktop, wins.
TEST_F(DesktopAssociations, FallsBackToAddedAssociationsAndTheCache) {
  struct Row {
    const char* what;
    const char* file;
    const char* content;
    const char* expected;
  };
  const Row rows[] = {
      {"added association", "config/mimeapps.list", "[Added Associations]\ntext/html=other.desktop;\n", "other.desktop"},
      {"system defaults", "sysconfig/mimeapps.list", "[Default Applications]\ntext/html=other.desktop\n",
       "other.desktop"},
      {"mime cache", "sysdata/applications/mimeinfo.cache", "[MIME Cache]\ntext/html=browser.desktop;other.desktop;\n",
       "browser.desktop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeText(dir_ / row.file, row.content);
    EXPECT_EQ(query(".html"), row.expected);
    ::unlink((dir_ / row.file).c_str());
  }
  // Nothing associated: the extension key exists without a default value.
  EXPECT_EQ(query(".html"), "");
}

}  // namespace
}  // namespace qorv::platform
