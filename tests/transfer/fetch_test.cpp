// qorv-fetch as a black box: a real process against the scripted server.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "support/auUtils.h"
#include "tests/servers/ServerProcess.h"
#include "tests/servers/ToolProcess.h"
#include "tests/transfer/TransferTestSupport.h"

namespace {

using qorv::testing::ServerProcess;

using Result = qorv::testing::ToolResult;

// Runs the tool in UTC, bounded by timeout(1), and collects its stdout
// lines and, when ErrorsTo names a file, its standard error. The tool goes
// through the environment's proxy, as the launcher does; the servers here
// are on loopback, so the child gets none.
// Environment, when given, holds NAME=VALUE words for the tool.
#ifndef _WIN32
Result Fetch(const std::string& args, const std::string& errorsTo = "", const std::string& environment = "") {
  return qorv::testing::RunTool(
      "env -u http_proxy -u https_proxy -u all_proxy -u no_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY "
      "-u NO_PROXY TZ=UTC " + environment + " timeout 60 " QORV_FETCH_PATH " " + args,
      errorsTo);
}

#else
// A Windows program inherits this process's environment, so the proxy
// variables are removed here and Environment's words set around the run;
// its zone is the system's (under Wine, the host's), not TZ's. The run is
// bounded by the tool runner's own wait.
Result Fetch(const std::string& args, const std::string& errorsTo = "", const std::string& environment = "") {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "NO_PROXY"})
    qorv::testing::UnsetEnv(name);
  std::vector<std::string> names;
  std::istringstream words(environment);
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    names.push_back(word.substr(0, equals));
    qorv::testing::SetEnv(names.back().c_str(), word.substr(equals + 1));
  }
  Result result = qorv::testing::RunTool("timeout 60 " QORV_FETCH_PATH " " + args, errorsTo);
  for (const std::string& name : names) qorv::testing::UnsetEnv(name.c_str());
  return result;
}
#endif

// The lines of a fault server's --log file.
std::vector<std::string> LogLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(qorv::testing::ReadAll(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line that starts with Name, or an empty text.
std::string LineOf(const Result& result, const std::string& name) {
  for (const std::string& line : result.lines)
    if (line.rfind(name + " ", 0) == 0 || line == name) return line;
  return {};
}

// The event names in order, status notifications and repeated progress
// lines left out.
std::vector<std::string> Names(const Result& result) {
  std::vector<std::string> names;
  for (const std::string& line : result.lines) {
    const std::string name = line.substr(0, line.find(' '));
    if (name == "OnStatusChange" || name == "OnRedirect") continue;
    if (!names.empty() && names.back() == name) continue;
    names.push_back(name);
  }
  return names;
}

TEST(FetchTool, LinesAndExitCodes) {
  ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  const int refused = qorv::testing::FreeLoopbackPort();
  struct Row {
    std::string args;
    std::vector<std::string> names;
    int exitCode;
  };
  const Row rows[] = {
      {server.url("/ok/10000") + " --block-size 4096",
       {"OnHeadersReceived", "OnDownloadProgress", "OnDone"}, 0},
      {server.url("/status/404"), {"OnHeadersReceived", "OnDownloadProgress", "OnHTTPError", "OnTransferFailed"}, 1},
      {"http://127.0.0.1:" + std::to_string(refused) + "/", {"OnNoResponse", "OnTransferFailed"}, 1},
      // The login goes only once the server has asked for it.
      {"-u user -p secret " + server.url("/auth"),
       {"OnAuthenticationRequest", "OnHeadersReceived", "OnDownloadProgress", "OnDone"}, 0},
      {"-u user -p wrong " + server.url("/auth"),
       {"OnAuthenticationRequest", "OnHeadersReceived", "OnDownloadProgress", "OnHTTPError", "OnTransferFailed"}, 1},
      {"--no-such-option x", {}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Result result = Fetch(row.args);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(Names(result), row.names);
  }
  const Result ok = Fetch(server.url("/ok/10000") + " --block-size 4096");
  ASSERT_FALSE(ok.lines.empty());
  EXPECT_EQ(ok.lines.back(), "OnDone \"application/octet-stream\" 10000");
  int progress = 0;
  for (const std::string& line : ok.lines) progress += line.rfind("OnDownloadProgress 10000 ", 0) == 0;
  EXPECT_GE(progress, 3) << "10000 bytes in blocks of 4096";
}

TEST(FetchTool, WritesTheOutputFile) {
  ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  qorv::testing::TempDir dir;
  const std::string file = dir.file("fetched.bin");
  const Result result = Fetch("-o " + file + " " + server.url("/ok/5000"));
  EXPECT_EQ(result.exitCode, 0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), qorv::transfertest::Pattern(0, 5000));
}

TEST(FetchTool, EachFailureGivesItsReasonOnStandardError) {
  ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  qorv::testing::TempDir dir;
  const std::string errors = dir.file("errors.txt");
  const int refused = qorv::testing::FreeLoopbackPort();
  struct Row {
    std::string args;
    std::string outcome;
    std::string reason;  // a part of the text on standard error
  };
  const Row rows[] = {
      {"-o " + dir.file("no-folder/out.bin") + " " + server.url("/ok/100"), "OnDoneWithoutData",
       "Cannot create file"},
      {"-o " + dir.file("no-folder/out.bin") + " " + server.url("/nolength/100"), "OnDoneWithoutData",
       "Cannot create file"},
      {"http://127.0.0.1:" + std::to_string(refused) + "/", "OnNoResponse", "onnect"},
      {"http://127.0.0.1:99999/", "OnNoResponse", "not valid"},
      {server.url("/status/404"), "OnHTTPError", "404"},
      {server.url("/cut/1000/100"), "OnTransferIncomplete", "100 of 1000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Result result = Fetch(row.args, errors);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(LineOf(result, row.outcome).empty());
    EXPECT_NE(result.errors.find(row.reason), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "one line: " << result.errors;
    // The system's reasons in the words of this system's own programs.
    EXPECT_EQ(result.errors.find("The system cannot"), std::string::npos) << result.errors;
    if (row.reason == "Cannot create file") {
      EXPECT_NE(result.errors.find(std::strerror(ENOENT)), std::string::npos) << result.errors;
    }
  }
}

TEST(FetchTool, ServerThatNeverAnswersEndsAtTheTimeout) {
  ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  qorv::testing::TempDir dir;
  const std::string errors = dir.file("errors.txt");
  const auto before = std::chrono::steady_clock::now();
  const Result result = Fetch("--timeout 2 " + server.url("/hold/50000"), errors);
  // Bounded well below the server's silence, not a speed measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(LineOf(result, "OnNoResponse").empty());
#ifdef _WIN32
  // The Windows backend ends a read past its receive limit with
  // ERROR_INTERNET_CONNECTION_RESET rather than ERROR_INTERNET_TIMEOUT, so
  // the tool cannot name the limit there yet; the outcome above still holds.
  EXPECT_FALSE(result.errors.empty());
#else
  EXPECT_NE(result.errors.find("2 s"), std::string::npos) << result.errors;
#endif
  for (const char* bad : {"--timeout 0", "--timeout x", "--timeout"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Fetch(std::string(bad) + " " + server.url("/ok/1")).exitCode, 2);
  }
}

// The fault server's Last-Modified (2015-10-21 07:28:00 UTC) as the tool
// writes it: local time, in UTC where the tool runs with TZ=UTC. A Windows
// program's zone is the system's, which no variable of its environment
// sets (under Wine, the host's zone when Wine started), so there the text
// is that date in the zone this test process sees, which is the tool's.
std::string ServerDateText() {
#ifdef _WIN32
  using namespace qorv::platform;
  const TDateTime local = qorv::UTCToLocalDateTime(EncodeDate(2015, 10, 21) + EncodeTime(7, 28, 0, 0));
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(local, year, month, day);
  DecodeTime(local, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
#else
  return "2015-10-21T07:28:00";
#endif
}

TEST(FetchTool, DatesAreISOTextAndALoginRequestLeavesALine) {
  ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  const Result ok = Fetch(server.url("/ok/10"));
  EXPECT_EQ(LineOf(ok, "OnHeadersReceived"),
            "OnHeadersReceived 200 \"application/octet-stream\" 10 \"\" " + ServerDateText() + " \"\\\"qorv-10\\\"\"");
  const Result none = Fetch(server.url("/status/404"));
  EXPECT_NE(LineOf(none, "OnHeadersReceived").find(" - "), std::string::npos) << "no date: " << LineOf(none, "OnHeadersReceived");

  struct Row {
    std::string args;
    std::string line;
  };
  const Row rows[] = {
      {server.url("/auth"), "OnAuthenticationRequest \"Qorv test\" unanswered"},
      {"-u user -p wrong " + server.url("/auth"), "OnAuthenticationRequest \"Qorv test\" answered"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(LineOf(Fetch(row.args), "OnAuthenticationRequest"), row.line);
  }
}

// A login of -u/-p goes to the URL's own server only, and only after its
// 401: the servers' logs show no Authorization header on any request to
// another host (another port) nor before the 401, across a redirect too. A
// proxy's 407 is never answered with it; --proxy-user/--proxy-password are
// the proxy's.
TEST(FetchTool, ALoginGoesOnlyToTheServerItWasGivenForAndOnlyWhenAsked) {
  qorv::testing::TempDir dir;
  ServerProcess home({"--log", dir.file("home.log")});
  ServerProcess other({"--log", dir.file("other.log")});
  ServerProcess proxy({"--log", dir.file("proxy.log"), "--proxy-user", "pu", "--proxy-password", "pp"});
  ASSERT_TRUE(home.ok() && other.ok() && proxy.ok());
  const std::string login = "-u user -p secret ";
  const std::string basic = "Basic dXNlcjpzZWNyZXQ=";  // user:secret

  EXPECT_EQ(Fetch(login + home.url("/ok/10")).exitCode, 0);
  EXPECT_EQ(Fetch(login + home.url("/auth")).exitCode, 0);
  const std::string away = "/redirect/302?to=" + other.url("/auth");
  const Result redirected = Fetch(login + home.url(away));
  EXPECT_EQ(redirected.exitCode, 1);
  EXPECT_TRUE(LineOf(redirected, "OnAuthenticationRequest").empty()) << "another host's 401 is not offered";
  EXPECT_FALSE(LineOf(redirected, "OnHTTPError 401").empty());
  EXPECT_EQ(LogLines(dir.file("home.log")),
            (std::vector<std::string>{"GET /ok/10 authorization=- proxy-authorization=-",
                                      "GET /auth authorization=- proxy-authorization=-",
                                      "GET /auth authorization=" + basic + " proxy-authorization=-",
                                      "GET " + away + " authorization=- proxy-authorization=-"}));
  EXPECT_EQ(LogLines(dir.file("other.log")),
            std::vector<std::string>{"GET /auth authorization=- proxy-authorization=-"});

  // Through a proxy that asks: -u/-p leave its 407 unanswered.
  const std::string viaProxy = "--proxy 127.0.0.1:" + std::to_string(proxy.port()) + " ";
  const Result refused = Fetch(login + viaProxy + home.url("/ok/5"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(LineOf(refused, "OnProxyAuthenticationRequest"), "OnProxyAuthenticationRequest unanswered");
  const Result answered = Fetch(login + viaProxy + "--proxy-user pu --proxy-password pp " + home.url("/ok/5"));
  EXPECT_EQ(answered.exitCode, 0);
  EXPECT_EQ(LineOf(answered, "OnProxyAuthenticationRequest"), "OnProxyAuthenticationRequest answered");
  for (const std::string& line : LogLines(dir.file("proxy.log"))) {
    EXPECT_EQ(line.find(basic), std::string::npos) << "the server's login went to the proxy: " << line;
    EXPECT_NE(line.find(" authorization=- "), std::string::npos) << line;
  }
}

// --proxy sends a request for localhost through the proxy although the
// environment's no_proxy names localhost, and its usage says that it
// empties the bypass list.
TEST(FetchTool, AnExplicitProxyIsUsedWhateverNoProxySays) {
  qorv::testing::TempDir dir;
  ServerProcess target;
  ServerProcess proxy({"--log", dir.file("proxy.log")});
  ASSERT_TRUE(target.ok() && proxy.ok());
  const std::string url = "http://localhost:" + std::to_string(target.port()) + "/ok/10";
  const Result result = Fetch("--proxy 127.0.0.1:" + std::to_string(proxy.port()) + " " + url, "",
                              "no_proxy=localhost NO_PROXY=localhost");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(LogLines(dir.file("proxy.log")),
            std::vector<std::string>{"GET " + url + " authorization=- proxy-authorization=-"});
  const std::string errors = dir.file("usage.txt");
  const Result usage = Fetch("--proxy", errors);
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.errors.find("bypass"), std::string::npos) << usage.errors;
  EXPECT_NE(usage.errors.find("no_proxy"), std::string::npos) << usage.errors;
}

// Runs the tool on Args and gives its output with, as the last line, its
// peak resident size in KiB, measured by a parent process.
Result FetchMeasured(const std::string& args) {
  return qorv::testing::RunTool(
      "env -u http_proxy -u HTTP_PROXY timeout 60 python3 -c 'import resource,subprocess,sys; "
      "subprocess.run(sys.argv[1:]); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' " QORV_FETCH_PATH
      " " + args);
}

// An error page that never ends: the tool's memory stays within a bound
// (its peak resident size: under 64 MiB, and within 16 MiB of a run that
// fetches ten bytes), and the outcome is the status's, at once.
TEST(FetchTool, AnEndlessErrorPageKeepsMemoryBounded) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: the peak resident size comes from a Linux parent's rusage, which a Windows program "
                  "started by Wine is not a child of";
#endif
  ServerProcess server;
  ASSERT_TRUE(server.ok()) << server.error();
  const Result small = FetchMeasured(server.url("/ok/10"));
  const auto before = std::chrono::steady_clock::now();
  const Result result = FetchMeasured(server.url("/endless/404"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  ASSERT_GE(result.lines.size(), 2U);
  ASSERT_GE(small.lines.size(), 2U);
  EXPECT_FALSE(LineOf(result, "OnHTTPError 404 " + std::to_string(qorv::kMaxErrorBodySize)).empty());
  const long peakKiB = std::atol(result.lines.back().c_str());
  const long smallKiB = std::atol(small.lines.back().c_str());
  // An unbounded read grows by some 300 MiB a second.
  EXPECT_GT(smallKiB, 0);
  EXPECT_LT(peakKiB - smallKiB, 16L * 1024L) << "peak resident sizes " << peakKiB << " and " << smallKiB << " KiB";
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peakKiB, 64L * 1024L) << "peak resident size " << peakKiB << " KiB";
#endif
}

}  // namespace
