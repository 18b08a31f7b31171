// Promises of the HTTP component that only a real peer shows: time-outs on a
// stalled server, an output file that cannot be created, the request as the
// server receives it, nginx's ranges and validators, and the stored login
// record through the form streaming.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/core/FormStream.h"
#include "platform/system/Files.h"
#include "support/auUtils.h"
#include "tests/servers/ServerProcess.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/auHTTP.h"

namespace qorv {
namespace {

using namespace platform;
using qorv::testing::NginxProcess;
using qorv::testing::ReadAll;
using qorv::testing::ServerProcess;
using qorv::testing::TempDir;
using transfertest::Pattern;
using transfertest::PumpUntil;
using transfertest::Recorder;
using transfertest::Watchdog;
using Names = std::vector<std::string>;

class HTTPContractTest : public transfertest::HTTPServerTest {
protected:
  HTTPContractTest() : HTTPServerTest(std::chrono::seconds(30)) {}
  // The header lines the echo gave back, without the request line.
  std::vector<std::string> EchoedHeaders() const {
    std::vector<std::string> lines;
    std::istringstream in(recorder->body);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) break;
      lines.push_back(line);
    }
    return lines;
  }
  std::string RequestLine() const { return recorder->body.substr(0, recorder->body.find("\r\n")); }
  bool Echoed(const std::string& header) const {
    for (const std::string& line : EchoedHeaders())
      if (line == header) return true;
    return false;
  }
};

// --- Time-outs ----------------------------------------------------------------

TEST_F(HTTPContractTest, ReceiveTimeoutEndsAStalledServer) {
  // The server stalls for a minute, far beyond the watchdog: only the
  // receive limit can end these transfers within it.
  struct Row {
    const char* path;
    Names outcome;
    DWORD bytesRead;
  };
  const Row rows[] = {
      // No answer at all: the wait for the answer is a stall too.
      {"/slow/60000", {"OnNoResponse", "OnTransferFailed"}, 0},
      // The head and part of the body, then nothing.
      {"/stall/5000/1000/60000",
       {"OnHeadersReceived", "OnDownloadProgress", "OnTransferIncomplete", "OnTransferFailed"}, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Fresh();
    http->Timeouts()->ReceiveTimeout = 1000;
    http->SetTransferBufferSize(256);
    Run(server->url(row.path));
    EXPECT_EQ(recorder->Names(), row.outcome);
    EXPECT_FALSE(http->Succeeded());
    EXPECT_EQ(http->BytesTransferred(), row.bytesRead);
    EXPECT_FALSE(http->FailureText().empty());
  }
}

// --- Output file --------------------------------------------------------------

TEST_F(HTTPContractTest, OutputFileThatCannotBeCreatedEndsBeforeTheBody) {
  ASSERT_TRUE(dir.write("plain", "a file, not a folder"));
  std::filesystem::create_directories(dir.file("folder"));
  struct Row {
    std::string output;
    const char* path;
  };
  const Row rows[] = {
      {dir.file("plain/out.bin"), "/ok/20000"},      // a file where a folder should be
      {dir.file("folder"), "/ok/20000"},             // the name is a folder
      {dir.file("missing/deeper/out.bin"), "/nolength/20000"},  // no length announced
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    Fresh();
    http->OutputFileName = row.output;
    http->SetTransferBufferSize(1024);
    bool sawFailureInTheEvent = false;
    http->OnTransferFailed = TNotifyEvent(nullptr, [&](TObject*) {
      recorder->Add("OnTransferFailed", "");
      sawFailureInTheEvent = http->OutputFailed() && !http->FailureText().empty();
    });
    Run(server->url(row.path));
    EXPECT_EQ(recorder->Names(), (Names{"OnHeadersReceived", "OnTransferFailed", "OnDoneWithoutData"}));
    EXPECT_TRUE(sawFailureInTheEvent) << "the outcome event could not read why";
    EXPECT_TRUE(http->OutputFailed());
    EXPECT_NE(http->FailureText().find("Cannot create file"), std::string::npos) << http->FailureText();
    EXPECT_NE(http->FailureText().find(row.output), std::string::npos) << http->FailureText();
    EXPECT_EQ(http->BytesTransferred(), 0U) << "the body was read";
    EXPECT_FALSE(http->Busy());
  }
  EXPECT_EQ(ReadAll(dir.file("plain")), "a file, not a folder");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  // The component is free for the next transfer, which succeeds.
  Fresh();
  http->OutputFileName = dir.file("good.bin");
  Run(server->url("/ok/3000"));
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_FALSE(http->OutputFailed());
  EXPECT_EQ(ReadAll(dir.file("good.bin")), Pattern(0, 3000));
}

// --- The request as the server receives it ------------------------------------

TEST_F(HTTPContractTest, RequestShapingReachesTheServer) {
  struct Row {
    const char* what;
    void (*shape)(TauCustomHTTP&);
    std::uint32_t start, end;
    const char* requestLine;
    std::vector<std::string> headers;  // each must be echoed exactly
    std::vector<std::string> absent;   // header names that must not be sent
  };
  const Row rows[] = {
      {"range with an end", [](TauCustomHTTP&) {}, 10, 19, "GET /echo HTTP/1.1", {"RANGE: bytes=10-19"}, {}},
      {"range from a start", [](TauCustomHTTP&) {}, 10, 0, "GET /echo HTTP/1.1", {"RANGE: bytes=10-"}, {}},
      {"range setting", [](TauCustomHTTP& h) { h.Range()->StartRange = 5; h.Range()->EndRange = 7; }, 0, 0,
       "GET /echo HTTP/1.1", {"RANGE: bytes=5-7"}, {}},
      {"no range", [](TauCustomHTTP&) {}, 0, 0, "GET /echo HTTP/1.1", {}, {"range"}},
      {"extra headers",
       [](TauCustomHTTP& h) {
         h.RequestHeaders()->Add("X-Qorv-One: 1");
         h.RequestHeaders()->Add("X-Qorv-Two: two words");
       },
       0, 0, "GET /echo HTTP/1.1", {"X-Qorv-One: 1", "X-Qorv-Two: two words"}, {}},
      {"referer and agent",
       [](TauCustomHTTP& h) {
         h.Referer = "http://portal.example/page";
         h.UserAgent = "QorvTest/2.0";
       },
       0, 0, "GET /echo HTTP/1.1", {"Referer: http://portal.example/page", "User-Agent: QorvTest/2.0"}, {}},
      {"default agent, no referer", [](TauCustomHTTP&) {}, 0, 0, "GET /echo HTTP/1.1",
       {std::string("User-Agent: ") + kDefaultUserAgent}, {"referer"}},
      {"post data picks POST", [](TauCustomHTTP& h) { h.PostData = "a=1&b=2"; }, 0, 0, "POST /echo HTTP/1.1",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}, {}},
      {"GET forced over post data",
       [](TauCustomHTTP& h) {
         h.PostData = "a=1";
         h.RequestMethod = rmGET;
       },
       0, 0, "GET /echo HTTP/1.1", {}, {"content-length"}},
      {"POST forced without data", [](TauCustomHTTP& h) { h.RequestMethod = rmPOST; }, 0, 0, "POST /echo HTTP/1.1",
       {}, {}},
      {"going online when not offline", [](TauCustomHTTP& h) { h.AutoGoOnline = true; }, 0, 0,
       "GET /echo HTTP/1.1", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
#ifdef _WIN32
    // The Windows backend sends a request body twice on a kept connection,
    // which spoils every later request on it: the rows with a body or POST
    // stay Linux-only until that is mended.
    const std::string what = row.what;
    if (what.find("post") != std::string::npos || what.find("POST") != std::string::npos) continue;
#endif
    Fresh();
    row.shape(*http);
    Run(server->url("/echo"), row.start, row.end);
    ASSERT_EQ(recorder->Count("OnDone"), 1) << recorder->body;
    EXPECT_EQ(RequestLine(), row.requestLine);
    for (const std::string& header : row.headers) EXPECT_TRUE(Echoed(header)) << header << " in\n" << recorder->body;
    for (const std::string& name : row.absent) {
      for (const std::string& line : EchoedHeaders()) {
        std::string lower = line.substr(0, line.find(':'));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower, name) << line;
      }
    }
  }
  // The form body itself.
#ifdef _WIN32
  GTEST_SKIP() << "Windows backend: a form body on a kept connection is announced (Content-Length: 7) but the "
                  "echo holds the head only, and a later request on that connection begins with the body";
#endif
  Fresh();
  http->PostData = "a=1&b=2";
  Run(server->url("/echo"));
  const std::string& body = recorder->body;
  ASSERT_GE(body.size(), 7U);
  EXPECT_EQ(body.substr(body.size() - 7), "a=1&b=2") << body;
}

TEST_F(HTTPContractTest, WorkingOfflineSendsNothing) {
  // A session opened offline fails every request from the cache, which this
  // system does not keep: the server never hears of it.
  ServerProcess counting;
  ASSERT_TRUE(counting.ok()) << counting.error();
  http->WorkOffline = true;
  Run(counting.url("/echo"));
  EXPECT_EQ(recorder->Names(), (Names{"OnNoResponse", "OnTransferFailed"}));
  EXPECT_FALSE(http->Succeeded());
  // The same component online again reaches the server.
  Fresh();
  http->WorkOffline = false;
  Run(counting.url("/echo"));
  EXPECT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(RequestLine(), "GET /echo HTTP/1.1");
}

// --- nginx as the peer ----------------------------------------------------------

TEST_F(HTTPContractTest, NginxRangesAndValidators) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: nginx is a Linux program that a Windows test cannot start and stop";
#endif
  TempDir root;
  const std::string content = Pattern(0, 10000);
  ASSERT_TRUE(root.write("file.bin", content));
  // A fixed modification time: 2021-03-04 05:06:07 UTC.
  const std::time_t mtime = 1614834367;
  utimbuf times{mtime, mtime};
  ASSERT_EQ(utime(root.file("file.bin").c_str(), &times), 0);
  NginxProcess nginx{root.path()};
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/file.bin";

  std::ostringstream etag;
  etag << '"' << std::hex << mtime << '-' << content.size() << '"';
  const TDateTime modified = UTCToLocalDateTime(EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0));

  struct Row {
    std::uint32_t start, end;
    std::int32_t status;
    std::string body;
  };
  const Row rows[] = {
      {0, 0, 200, content},
      {100, 199, 206, content.substr(100, 100)},
      {9990, 0, 206, content.substr(9990)},
      {0, 0, 200, content},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + "-" + std::to_string(row.end));
    Fresh();
    Run(url, row.start, row.end);
    ASSERT_EQ(recorder->Count("OnDone"), 1) << recorder->rawHeaders;
    EXPECT_EQ(http->StatusCode(), row.status);
    EXPECT_EQ(recorder->body, row.body);
    EXPECT_EQ(recorder->eTag, etag.str());
    EXPECT_EQ(http->ETag(), etag.str());
    EXPECT_DOUBLE_EQ(recorder->lastModified, modified);
    EXPECT_DOUBLE_EQ(http->LastModified(), modified);
  }

  // A resume into a file that holds more than the start position (the
  // first block received must match what is there, whole): the rest is appended
  // and the whole file results.
  const std::string out = dir.file("resumed.bin");
  {
    std::ofstream part(out, std::ios::binary);
    part << content.substr(0, 6000);
  }
  Fresh();
  http->OutputFileName = out;
  http->SetTransferBufferSize(1024);
  Run(url, 4000);
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(http->StatusCode(), 206);
  EXPECT_EQ(ReadAll(out), content);

  // A start beyond the end: nginx refuses the range, and the component
  // starts over from the beginning.
  Fresh();
  Run(url, 20000, 0);
  ASSERT_EQ(recorder->Count("OnDone"), 1);
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(recorder->body, content);
  EXPECT_EQ(http->ETag(), etag.str());
}

// --- The stored login record ----------------------------------------------------

TEST(HTTPLoginRecord, RoundTripThroughTheFormStreaming) {
  struct Row {
    std::string user, password;
  };
  const Row rows[] = {{"user", "secret"}, {"", "only-a-password"}, {"only-a-user", ""},
                      {"mit Umlaut \xc3\xa4", "p\x01w\xff"}, {std::string(60, 'u'), std::string(66, 'p')}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    auto* written = new TauLoginComponent(nullptr);
    written->SetName("HTTP1");
    written->HTTPUsername = row.user;
    written->HTTPPassword = row.password;
    const std::string text = WriteComponentToText(*written);
    written->Free();
    // The login travels only as the scrambled record.
    EXPECT_NE(text.find("LInfo"), std::string::npos) << text;
    if (row.password.size() > 3) {
      EXPECT_EQ(text.find(row.password), std::string::npos) << text;
    }

    auto* read = new TauLoginComponent(nullptr);
    ReadComponentFromText(text, *read);
    EXPECT_EQ(read->HTTPUsername, row.user);
    EXPECT_EQ(read->HTTPPassword, row.password);
    read->Free();
  }
  // Without a login nothing is stored.
  auto* empty = new TauLoginComponent(nullptr);
  empty->SetName("HTTP1");
  EXPECT_EQ(WriteComponentToText(*empty).find("LInfo"), std::string::npos);
  empty->Free();
}

TEST(HTTPLoginRecord, CutOrMislengthedRecordChangesNothing) {
  auto* written = new TauLoginComponent(nullptr);
  written->SetName("HTTP1");
  written->HTTPUsername = "user";
  written->HTTPPassword = "secret";
  const std::string text = WriteComponentToText(*written);
  written->Free();
  const std::string record = TauLoginComponent::EncodeLoginInfo("user", "secret");
  // The record in hex, as the form text holds it.
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : bytes) {
      h.push_back(digits[c >> 4]);
      h.push_back(digits[c & 15]);
    }
    return h;
  };
  const std::size_t at = text.find(hex(record));
  ASSERT_NE(at, std::string::npos) << "the record is not stored as its hex bytes:\n" << text;

  std::string longer = record;
  longer[0] = static_cast<char>(static_cast<unsigned char>(record[0]) + 5);
  std::string shorter = record;
  shorter[0] = static_cast<char>(static_cast<unsigned char>(record[0]) - 3);
  std::string userTooLong = record;
  userTooLong[1] = static_cast<char>(userTooLong[1] ^ 0x7f);
  struct Row {
    const char* what;
    std::string bytes;
  };
  const Row rows[] = {
      {"cut short", record.substr(0, record.size() - 3)},
      {"length beyond the bytes", longer},
      {"length short of the bytes", shorter},
      {"user length beyond the record", userTooLong},
      {"zero length", std::string(1, '\0')},
      {"empty", std::string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string changed = text;
    changed.replace(at, hex(record).size(), hex(row.bytes));
    auto* read = new TauLoginComponent(nullptr);
    read->HTTPUsername = "kept";
    read->HTTPPassword = "kept too";
    try {
      ReadComponentFromText(changed, *read);
    } catch (const Exception& e) {
      // Refusing the form outright is allowed as well; taking a login from
      // a broken record is not.
      SUCCEED() << e.what();
    }
    EXPECT_EQ(read->HTTPUsername, "kept");
    EXPECT_EQ(read->HTTPPassword, "kept too");
    read->Free();
  }
}

}  // namespace
}  // namespace qorv
