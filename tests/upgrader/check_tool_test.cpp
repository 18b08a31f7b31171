// qorv-check as a black box: the administrators' tool run as a real process
// against the demo portal's update channel and the scripted fault server.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"
#include "tests/upgrader/UpgraderTestSupport.h"

namespace {

namespace fs = std::filesystem;
using qorv::testing::ServerProcess;

using Result = qorv::testing::ToolResult;

Result Check(const std::string& args) {
  qorv::testing::TempDir scratch;
  return qorv::testing::RunTool("timeout 60 " QORV_CHECK_PATH " " + args, scratch.path() + "/errors");
}

std::vector<std::string> Names(const Result& r) {
  std::vector<std::string> names;
  for (const auto& line : r.lines) {
    const std::string name = line.substr(0, line.find(' '));
    if (name == "OnProgress" && !names.empty() && names.back() == "OnProgress") continue;
    names.push_back(name);
  }
  return names;
}

// The demo portal's server, announcing Version with the program file.
ServerProcess DemoChannel(const std::string& version, const std::string& program) {
  std::vector<std::string> options{"--channel-version", version};
  if (!program.empty()) options.insert(options.end(), {"--program", program});
  return ServerProcess(options, "../../demo/serve.py");
}

TEST(CheckTool, ReadsTheDemoChannel) {
  ServerProcess newer = DemoChannel("1.0.0.7", "");
  ServerProcess same = DemoChannel("1.0.0.6", "");
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(same.ok()) << same.error();

  // The demo channel is not signed: read as a launcher without a key reads it.
  const Result update = Check(newer.url("/Version.inf") + " --by-number 1.0.0.6 --key none");
  EXPECT_EQ(update.exitCode, 0) << update.errors;
  EXPECT_EQ(update.lines, (std::vector<std::string>{
                              "OnBeginUpgrade", "UpdateAvailable true", "Version \"1.0.0.7\"", "Date \"\"",
                              "Method 0 umSelfUpgrade", "Message \"Version 1.0.0.7 of the demo portal's launcher.\"",
                              "URL \"" + newer.url("/Qorv.exe") + "\""}));

  const Result none = Check(same.url("/Version.inf") + " --key none");  // this build's own version
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.lines, (std::vector<std::string>{"OnNoUpdateAvailable", "UpdateAvailable false",
                                                  "Version \"1.0.0.6\"", "Date \"\""}));

  // By date: a channel without a date is as new as today.
  EXPECT_EQ(Check(same.url("/Version.inf") + " --by-date 09/15/2015 --key none").exitCode, 0);
  EXPECT_NE(update.errors.find("nothing is verified"), std::string::npos) << update.errors;
}

// Without --key the tool trusts what this build's launchers trust: in a
// build with a channel key, an unsigned channel (or one whose signature
// line was removed) is refused as those launchers refuse it, and only
// "--key none" reads it, saying that nothing was verified.
TEST(CheckTool, TrustsTheBuildsKeyByDefault) {
  ServerProcess unsignedChannel = DemoChannel("1.0.0.7", "");
  ASSERT_TRUE(unsignedChannel.ok()) << unsignedChannel.error();
  const std::string url = unsignedChannel.url("/Version.inf") + " --by-number 1.0.0.6";
#ifdef QORV_CHANNEL_PUBLIC_KEY
  const Result refused = Check(url);
  EXPECT_EQ(refused.exitCode, 2);
  ASSERT_FALSE(refused.lines.empty());
  EXPECT_EQ(refused.lines[0].rfind("OnNoInfoFile refused ", 0), 0U) << refused.lines[0];
  EXPECT_NE(refused.errors.find("not signed"), std::string::npos) << refused.errors;
  EXPECT_EQ(refused.errors.find("nothing is verified"), std::string::npos) << refused.errors;
#endif
  const Result unverified = Check(url + " --key none");
  EXPECT_EQ(unverified.exitCode, 0) << unverified.errors;
  ASSERT_FALSE(unverified.lines.empty());
  EXPECT_EQ(unverified.lines[0], "OnBeginUpgrade");
  EXPECT_NE(unverified.errors.find("nothing is verified"), std::string::npos) << unverified.errors;
}

// --timeout holds for the check: a server that takes the request and never
// answers ends it at the bound, reported as a server that did not answer.
TEST(CheckTool, ASilentServerEndsTheCheckAtTheTimeout) {
  ServerProcess faults;
  ASSERT_TRUE(faults.ok()) << faults.error();
  const auto start = std::chrono::steady_clock::now();
  const Result silent = Check(faults.url("/hold/60000") + " --timeout 3");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
  EXPECT_EQ(silent.exitCode, 2);
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 15.0) << "the check ignored --timeout 3";
  ASSERT_FALSE(silent.lines.empty());
  EXPECT_EQ(silent.lines[0].rfind("OnHostUnreachable ", 0), 0U) << silent.lines[0];
  EXPECT_NE(silent.errors.find("did not answer within 3 s"), std::string::npos) << silent.errors;
  EXPECT_EQ(silent.errors.find("unreachable"), std::string::npos) << silent.errors;
}

// The pre-flight's refusal names the folder it could not write, as the
// launcher's own message does. Root writes anywhere, so the folder is a
// read-only file system of the test's own.
TEST(CheckTool, APreflightRefusalNamesTheFolder) {
  qorv::testing::TempDir files;
  const std::string program = files.path() + "/program";
  std::ofstream(program, std::ios::binary) << std::string(1000, 'p');
  ServerProcess channel = DemoChannel("1.0.0.7", program);
  ASSERT_TRUE(channel.ok()) << channel.error();
  qorv::testing::TempDir scratch;
  const std::string folder = scratch.path() + "/installed";
  qorv::upgradertest::SmallFileSystem readOnly(folder, "1m", true);
  if (!readOnly.ok()) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs (the tests run as root on CI)";
    GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  }
  const Result refused =
      Check(channel.url("/Version.inf") + " --by-number 1.0.0.6 --key none --download " + folder);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.lines, (std::vector<std::string>{"OnBeginUpgrade", "OnUpgradeFailed 4 \"" + folder + "/\""}));
  EXPECT_NE(refused.errors.find("cannot write " + folder + "/"), std::string::npos) << refused.errors;
}

#ifdef QORV_RELEASE_PATH
// With a key, the tool checks the channel as a launcher built with it does.
TEST(CheckTool, VerifiesASignedChannelWithAKey) {
  qorv::testing::TempDir files;
  const std::string program = files.path() + "/program";
  std::ofstream(program, std::ios::binary) << std::string(10000, 'n');
  ServerProcess signedChannel({"--channel-version", "1.0.0.7", "--program", program, "--sign-key",
                               QORV_CHANNEL_PRIVATE_KEY, "--release-tool", QORV_RELEASE_PATH},
                              "../../demo/serve.py");
  ServerProcess unsignedChannel = DemoChannel("1.0.0.7", program);
  ASSERT_TRUE(signedChannel.ok()) << signedChannel.error();
  ASSERT_TRUE(unsignedChannel.ok()) << unsignedChannel.error();
  const std::string key = QORV_CHANNEL_PUBLIC_KEY;
  const std::string otherKey(64, '7');

  const Result trusted = Check(signedChannel.url("/Version.inf") + " --by-number 1.0.0.6 --key " + key);
  EXPECT_EQ(trusted.exitCode, 0) << trusted.errors;
  qorv::testing::TempDir folder;
  const Result session =
      Check(signedChannel.url("/Version.inf") + " --by-number 1.0.0.6 --key " + key + " --download " + folder.path());
  EXPECT_EQ(session.exitCode, 0) << session.errors;
  EXPECT_TRUE(fs::exists(folder.path() + "/Qorv.exe.uTMP"));

  struct Row {
    std::string url;
    std::string key;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {unsignedChannel.url("/Version.inf"), key, "not signed"},
      {signedChannel.url("/Version.inf"), otherKey, "does not verify"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    const Result refused = Check(r.url + " --by-number 1.0.0.6 --key " + r.key);
    EXPECT_EQ(refused.exitCode, 2);
    ASSERT_FALSE(refused.lines.empty());
    EXPECT_EQ(refused.lines[0].rfind("OnNoInfoFile refused ", 0), 0U) << refused.lines[0];
    EXPECT_NE(refused.errors.find(r.reason), std::string::npos) << refused.errors;
  }
  EXPECT_EQ(Check(signedChannel.url("/Version.inf") + " --key 12ab").exitCode, 2);
}
#endif

TEST(CheckTool, FailuresExitWithTwoAndAReason) {
  ServerProcess faults;
  ASSERT_TRUE(faults.ok()) << faults.error();
  struct Row {
    std::string args;
    std::string line;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {faults.url("/status/404"), "OnNoInfoFile 404", "status 404"},
      {"http://127.0.0.1:1/Version.inf", "OnHostUnreachable \"http://127.0.0.1:1/Version.inf\" \"127.0.0.1\"",
       "unreachable"},
      {faults.url("/cut/1000/10"), "OnConnLost", "connection was lost"},
      {"", "", "no information file URL"},
      {"http://h/ --by-number 1 --by-date 01/01/2000", "", "exclude each other"},
      {"http://h/ --download /no/such/folder", "", "no folder"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    const Result result = Check(r.args);
    EXPECT_EQ(result.exitCode, 2);
    if (!r.line.empty()) {
      ASSERT_FALSE(result.lines.empty());
      EXPECT_EQ(result.lines[0], r.line);
    }
    EXPECT_NE(result.errors.find(r.reason), std::string::npos) << result.errors;
  }
}

TEST(CheckTool, DownloadsAWholeSessionIntoAFolder) {
  qorv::testing::TempDir files;
  const std::string program = files.path() + "/program";
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(program, std::ios::binary) << bytes;
  ServerProcess channel = DemoChannel("1.0.0.7", program);
  ASSERT_TRUE(channel.ok()) << channel.error();
  qorv::testing::TempDir folder;

  const Result session =
      Check(channel.url("/Version.inf") + " --by-number 1.0.0.6 --key none --download " + folder.path());
  EXPECT_EQ(session.exitCode, 0) << session.errors;
  EXPECT_EQ(Names(session), (std::vector<std::string>{"OnBeginUpgrade", "OnFileStart", "OnProgress", "OnFileDone",
                                                      "OnEndUpgrade"}));
  EXPECT_EQ(session.lines[1].rfind("OnFileStart \"" + channel.url("/Qorv.exe") + "\" 300000 ", 0), 0U)
      << session.lines[1];
  const std::string pending = folder.path() + "/Qorv.exe.uTMP";
  EXPECT_EQ(session.lines[session.lines.size() - 2], "OnFileDone \"" + pending + "\"");
  std::ifstream in(pending, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

  // Without the program file the session loses it and ends unsuccessfully,
  // leaving nothing behind.
  ServerProcess empty = DemoChannel("1.0.0.7", "");
  ASSERT_TRUE(empty.ok()) << empty.error();
  qorv::testing::TempDir folder2;
  const Result lost = Check(empty.url("/Version.inf") + " --by-number 1.0.0.6 --key none --download " + folder2.path());
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_EQ(Names(lost), (std::vector<std::string>{"OnBeginUpgrade", "OnLostFile", "OnAborted"}));
  EXPECT_TRUE(fs::is_empty(folder2.path()));
}

}  // namespace
