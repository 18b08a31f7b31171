// qorv-release as a black box: a key made, a channel written for two files
// and verified with the public key the tool printed; what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "support/auChannel.h"
#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"

namespace {

using namespace qorv;
using namespace qorv::platform;
using qorv::testing::ReadAll;
using qorv::testing::TempDir;
using qorv::testing::ToolResult;

ToolResult Release(const TempDir& dir, const std::string& args) {
  return qorv::testing::RunTool("cd " + dir.path() + " && timeout 60 " QORV_RELEASE_PATH " " + args,
                                dir.file("errors"));
}

bool Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

TEST(ReleaseTool, KeyThenSignedChannelForTwoFiles) {
  TempDir dir;
  const ToolResult keygen = Release(dir, "keygen channel.key");
  ASSERT_EQ(keygen.exitCode, 0) << keygen.errors;
  ASSERT_EQ(keygen.lines.size(), 1u);
  Ed25519PublicKey pub{};
  ASSERT_TRUE(FromHex(keygen.lines[0], pub)) << keygen.lines[0];
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("channel.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = ReadAll(dir.file("channel.key"));

  const ToolResult again = Release(dir, "keygen channel.key");
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.errors.find("exists"), std::string::npos) << again.errors;
  EXPECT_EQ(ReadAll(dir.file("channel.key")), key);

  const ToolResult shown = Release(dir, "public channel.key");
  EXPECT_EQ(shown.exitCode, 0) << shown.errors;
  EXPECT_EQ(shown.lines, keygen.lines);

  ASSERT_TRUE(dir.write("Qorv.exe", std::string(100000, 'q') + "end"));
  ASSERT_TRUE(dir.write("Help.chm", ""));
  const TDateTime before = UniversalNow();
  const ToolResult write = Release(dir,
                                   "write --key channel.key --base-url http://portal.test/files/ --version 1.0.0.7 "
                                   "--date 06/01/2026 --method 1 --message 'Version 1.0.0.7' --expires-days 10 "
                                   "--published 1.0.0.6 -o Version.inf Qorv.exe Help.chm");
  ASSERT_EQ(write.exitCode, 0) << write.errors;
  const std::string text = ReadAll(dir.file("Version.inf"));

  const TChannelVerdict verdict = VerifyChannel(text, pub, UniversalNow());
  ASSERT_TRUE(verdict.Trusted) << verdict.Reason << "\n" << text;
  const std::vector<std::string> names = {"Qorv.exe", "Help.chm"};
  ASSERT_EQ(verdict.Files.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Sha256Digest digest{};
    std::int64_t size = -1;
    ASSERT_TRUE(Sha256OfFile(dir.file(names[i]), digest, size));
    EXPECT_EQ(verdict.Files[i].URL, "http://portal.test/files/" + names[i]);
    EXPECT_EQ(verdict.Files[i].Size, size);
    EXPECT_EQ(verdict.Files[i].Digest, digest);
    EXPECT_EQ(write.lines.at(i), "File \"" + verdict.Files[i].URL + "\" " + std::to_string(size) + " " + ToHex(digest));
  }
  // Ten days from the moment of writing, to the second.
  EXPECT_GE(verdict.Expires, before + 10 - 1.0 / 86400);
  EXPECT_LE(verdict.Expires, UniversalNow() + 10 + 1.0 / 86400);
  EXPECT_EQ(write.lines.back(), "Expires " + FormatExpiry(verdict.Expires));

  const TInfoEntries entries(text);
  EXPECT_EQ(entries.Value("version", false), "1.0.0.7");
  EXPECT_EQ(entries.Value("date", false), "06/01/2026");
  EXPECT_EQ(entries.Value("method", false), "1");
  EXPECT_EQ(entries.Value("message", true), "Version 1.0.0.7");

  // Another key's launcher refuses the same file.
  Ed25519PrivateKey otherSecret{};
  Ed25519PublicKey otherPub{};
  ASSERT_TRUE(Ed25519Generate(otherSecret, otherPub));
  EXPECT_FALSE(VerifyChannel(text, otherPub, UniversalNow()).Trusted);

  // Without -o the channel is the standard output, byte for byte but for
  // the expiry and signature of a later second.
  const ToolResult toOutput = Release(dir,
                                      "write --key channel.key --base-url http://portal.test/files --version 1.0.0.7 "
                                      "--date 06/01/2026 Qorv.exe");
  ASSERT_EQ(toOutput.exitCode, 0) << toOutput.errors;
  ASSERT_FALSE(toOutput.lines.empty());
  EXPECT_EQ(toOutput.lines.front(), "#version=1.0.0.7\r");
}

TEST(ReleaseTool, RefusesNotNewerVersionsAndBadArguments) {
  TempDir dir;
  ASSERT_EQ(Release(dir, "keygen k").exitCode, 0);
  ASSERT_TRUE(dir.write("Qorv.exe", "program"));
  ASSERT_TRUE(dir.write("bad.key", "not a key\n"));
  const std::string base = "write --key k --base-url http://h --date 06/01/2026 -o out.inf ";
  struct Row {
    std::string args;
    int exitCode;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {base + "--version 1.0.0.7 --published 1.0.0.7 Qorv.exe", 2, "not newer than the published 1.0.0.7"},
      {base + "--version 1.0.0.7 --published 1.0.0.10 Qorv.exe", 2, "not newer than the published 1.0.0.10"},
      {base + "--version 1.0.0.7 --published 2 Qorv.exe", 2, "not newer"},
      {base + "--version 1.0.0.7.1 Qorv.exe", 2, "--version needs"},
      {base + "--version 1.0.x Qorv.exe", 2, "--version needs"},
      {"write --key k --base-url http://h --date 2026-06-01 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "--date needs"},
      {"write --key k --base-url http://h --date 02/30/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "--date needs"},
      {base + "--version 1.0.0.7 --method 3 Qorv.exe", 2, "--method needs"},
      {base + "--version 1.0.0.7 --expires-days 0 Qorv.exe", 2, "--expires-days needs"},
      {base + "--version 1.0.0.7 --message 'a } b' Qorv.exe", 2, "the message holds \"}\""},
      {base + "--version 1.0.0.7", 2, "no file to publish"},
      {base + "--version 1.0.0.7 --frobnicate Qorv.exe", 2, "unknown option --frobnicate"},
      {"write --base-url http://h --date 06/01/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "no --key"},
      {"write --key k --date 06/01/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 2, "no --base-url"},
      {base + "--version 1.0.0.7 missing.bin", 1, "cannot read missing.bin"},
      {"write --key bad.key --base-url http://h --date 06/01/2026 -o out.inf --version 1.0.0.7 Qorv.exe", 1,
       "does not hold 64 hexadecimal digits"},
      {"public nothing.key", 1, "cannot read nothing.key"},
      {"sign", 2, "unknown command sign"},
      {"", 2, "no command"},
  };
  for (const Row& row : rows) {
    const ToolResult r = Release(dir, row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.args << "\n" << r.errors;
    EXPECT_NE(r.errors.find(row.reason), std::string::npos) << row.args << "\n" << r.errors;
    EXPECT_FALSE(Exists(dir.file("out.inf"))) << row.args;
  }
  // The same release is written once the published version is older.
  const ToolResult ok = Release(dir, base + "--version 1.0.0.7 --published 1.0.0.6 Qorv.exe");
  EXPECT_EQ(ok.exitCode, 0) << ok.errors;
  EXPECT_TRUE(Exists(dir.file("out.inf")));
}

}  // namespace
