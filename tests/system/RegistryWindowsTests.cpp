// The registry on Windows is the system's own: keys and values that the test
// writes with the system's calls are read back through the layer, and the
// test registry still replaces the view while it is set.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/system/Registry.h"
#include "WindowsTesting.h"

namespace {
// The system's root, named where HKEY in its macro is the system's type.
const ::HKEY kSystemCurrentUser = HKEY_CURRENT_USER;
}  // namespace

namespace qorv::platform {
namespace {

// A key of the test's own under HKEY_CURRENT_USER\Software, removed with
// everything below it afterwards.
class SystemRegistry : public ::testing::Test {
protected:
  // A random number in the key name keeps separate runs from sharing a key. Text sizes include the
  // zero byte ("default" is 7 characters plus 1 = 8), and Flags holds 5 bytes, so a 2-byte read
  // can be refused.
  void SetUp() override {
    path_ = "Software\\QorvSystemTests\\" + std::to_string(std::random_device{}());
    ::HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(kSystemCurrentUser, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    const char text[] = "C:\\Program Files\\Qorv\\Qorv.exe";
    const ::DWORD number = 0x01020304;
    const unsigned char bytes[] = {1, 0, 0, 0, 0xFF};
    ::RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    ::RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    ::RegSetValueExA(key, "Flags", 0, REG_BINARY, bytes, sizeof bytes);
    ::RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8);
    // Two subkeys for the enumeration checks.
    for (const char* sub : {"shell", "Other"}) {
      ::HKEY child = nullptr;
      ::RegCreateKeyExA(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
      ::RegCloseKey(child);
    }
    ::RegCloseKey(key);
  }
  // The test registry is cleared before the key is deleted. RegDeleteTreeA removes the key
  // together with every value and subkey below it.
  void TearDown() override {
    ClearTestRegistry();
    ::RegDeleteTreeA(kSystemCurrentUser, path_.c_str());
  }
  // The key's path, relative to HKEY_CURRENT_USER.
  std::string path_;
};

TEST_F(SystemRegistry, ReadsWhatTheSystemHolds) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_SUCCESS));
  char text[64] = {};
  DWORD size = sizeof text;
  DWORD type = 0;
  // Names ignore letter case.
  ASSERT_EQ(RegQueryValueEx(key, "PATH", &type, reinterpret_cast<unsigned char*>(text), &size),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(text), "C:\\Program Files\\Qorv\\Qorv.exe");
  // The size counts the zero byte: 30 characters plus 1 gives 31.
  EXPECT_EQ(size, sizeof "C:\\Program Files\\Qorv\\Qorv.exe");
  DWORD count = 0;
  size = sizeof count;
  ASSERT_EQ(RegQueryValueEx(key, "Count", &type, reinterpret_cast<unsigned char*>(&count), &size),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(count, 0x01020304U);
  unsigned char bytes[2] = {};
  size = sizeof bytes;
  // A 2-byte buffer for the 5-byte value gives ERROR_MORE_DATA and sets size to the 5 bytes
  // needed.
  EXPECT_EQ(RegQueryValueEx(key, "Flags", &type, bytes, &size), static_cast<LSTATUS>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 5U);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, bytes, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  std::int32_t textSize = sizeof text;
  // A null subkey name reads the key's own default value.
  ASSERT_EQ(RegQueryValue(key, nullptr, text, &textSize), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(text), "default");
  char name[16] = {};
  // The test does not rely on enumeration order, so either order of the two subkeys is accepted,
  // and index 2 ends the enumeration.
  ASSERT_EQ(RegEnumKey(key, 0, name, sizeof name), static_cast<LSTATUS>(ERROR_SUCCESS));
  const std::string first = name;
  ASSERT_EQ(RegEnumKey(key, 1, name, sizeof name), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_TRUE((first == "Other" && std::string(name) == "shell") || (first == "shell" && std::string(name) == "Other"))
      << first << " " << name;
  EXPECT_EQ(RegEnumKey(key, 2, name, sizeof name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
  HKEY child = nullptr;
  // Subkey names ignore letter case.
  EXPECT_EQ(RegOpenKey(key, "SHELL", &child), static_cast<LSTATUS>(ERROR_SUCCESS));
  RegCloseKey(child);
  EXPECT_EQ(RegOpenKey(key, "absent", &child), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(SystemRegistry, TheTestRegistryReplacesTheViewUntilCleared) {
  // While any test registry is set, even the real key under HKEY_CURRENT_USER is not found;
  // clearing it brings the system's view back.
  SetTestRegistry({{"HKCU\\Software\\Other", "", REG_SZ, "x"}});
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, path_.c_str(), &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  ClearTestRegistry();
  ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, path_.c_str(), &key), static_cast<LSTATUS>(ERROR_SUCCESS));
  RegCloseKey(key);
}

}  // namespace
}  // namespace qorv::platform
