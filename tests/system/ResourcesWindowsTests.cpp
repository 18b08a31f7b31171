// Resources on Windows are the executable's own: the texts of the test's
// resource script (data/strings.rc) and the files embedded through
// qorv_embed_resources are read back from the module image.
#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "platform/system/Resources.h"
#include "WindowsTesting.h"

namespace qorv::platform {
namespace {

TEST(WindowsResources, TextsComeFromTheStringTable) {
  std::string text;
  ASSERT_TRUE(FindStringResource(42000, text));
  // UTF-8, whatever the ANSI code page.
  EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x9Equoted\xE2\x80\x9C \"plain\"\nline 2");
  EXPECT_EQ(LoadStr(42001), "plain");
  // Listed as existing and empty.
  text = "unchanged";
  EXPECT_TRUE(FindStringResource(42002, text));
  EXPECT_EQ(text, "");
  // In the table's block, but not there.
  EXPECT_FALSE(FindStringResource(42003, text));
  EXPECT_EQ(LoadStr(42003), "");
}

TEST(WindowsResources, BinariesAreTheModulesOwn) {
  const auto sample = FindResource("sample", "rcdata");
  const std::string expected = test::readText(QORV_TEST_DATA_DIR "/sample.bin");
  ASSERT_EQ(sample.size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sample.data()), sample.size()), expected);
  // The bytes lie in the executable's image, where the system keeps them.
  const HRSRC found = ::FindResourceA(nullptr, "SAMPLE", RT_RCDATA);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(sample.data(), ::LockResource(::LoadResource(nullptr, found)));
  const auto named = FindResource("Sample", "TESTTYPE");
  ASSERT_EQ(named.size(), expected.size());
  EXPECT_TRUE(FindResource("SAMPLE", "OTHERTYPE").empty());
}

}  // namespace
}  // namespace qorv::platform
