// The internet client against real servers on loopback: the scripted fault
// server as a child process, nginx where a real peer matters. Every wait is
// bounded: requests carry timeouts of a few seconds and blocked calls are
// watched through futures with a deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/internet/Internet.h"
#include "platform/messages/Events.h"
#include "platform/messages/Threads.h"
#include "tests/messages/TestSupport.h"
#include "tests/servers/ServerProcess.h"
#include "tests/support/TestPlatform.h"

namespace qorv::platform {
namespace {

using namespace std::chrono_literals;
using qorv::testing::NginxProcess;
using qorv::testing::ServerProcess;
using qorv::testing::MakeSelfSignedCertificate;
using qorv::testing::TempDir;

// The Accept types for every request; the list ends with nullptr as HttpOpenRequest requires.
const char* kAccept[] = {"text/html, */*", nullptr};

// Builds the text the fault server's bodies are compared with: characters cycle through the 36
// symbols, starting at offset start. So Pattern(10, 10) is "abcdefghij", and Pattern(0, 20) runs
// from "0" through "j".
std::string Pattern(std::size_t start, std::size_t count) {
  static const char p[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s.push_back(p[(start + i) % 36]);
  return s;
}

// Environment variables set for one test and put back afterwards.
class ScopedEnv {
public:
  // Saves the earlier value, or that there was none, before overwriting, so the destructor can put
  // it back. A null value unsets the variable.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    Put(name, value);
  }
  // Restores in reverse order, so a name set twice ends with its value from before the first set.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      Put(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
  }

private:
  static void Put(const char* name, const char* value) {
    if (value) {
      qorv::testing::SetEnv(name, value);
    } else {
      qorv::testing::UnsetEnv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One session, connection and request, closed in reverse order.
struct Request {
  // Each handle stays null when its step fails; send and the queries then pass the null handle on,
  // and their failure shows in the test.
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  Request(const std::string& host, int port, const std::string& object, DWORD flags = INTERNET_FLAG_KEEP_CONNECTION,
          DWORD access = INTERNET_OPEN_TYPE_DIRECT, const char* proxy = nullptr, const char* bypass = nullptr,
          const char* verb = "GET") {
    session = InternetOpen("QorvTest/1.0", access, proxy, bypass, 0);
    if (!session) return;
    // Five-second connect and receive timeouts on the session bound every wait of a request built
    // here.
    DWORD timeout = 5000;
    InternetSetOption(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOption(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    // The last argument is the connection's context, 1; the request below gets 2, so status
    // callbacks can tell them apart.
    connection = InternetConnect(session, host.c_str(), static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 1);
    if (!connection) return;
    request = HttpOpenRequest(connection, verb, object.c_str(), nullptr, "", kAccept, flags, 2);
  }
  ~Request() { close(); }
  // Closing the session alone suffices, because the layer closes its connection and request with
  // it, as ClosingTheSessionClosesItsChildren checks. Nulling all three makes a second close, or
  // the destructor, do nothing.
  void close() {
    if (session) InternetCloseHandle(session);
    session = connection = request = nullptr;
  }
  // Sends with no extra headers or body. It can be called again on the same request to resend it,
  // as the login, range and proxy tests do.
  bool send() { return HttpSendRequest(request, nullptr, 0, nullptr, 0); }
  // Returns -1 when the status cannot be queried, for instance after a send that failed.
  int status() {
    DWORD status = 0, length = sizeof status;
    if (!HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
      return -1;
    return static_cast<int>(status);
  }
  // Keeps exactly the length HttpQueryInfo reports on success, which the callers compare as text
  // without a terminator.
  bool header(DWORD level, std::string& value) {
    char buffer[4096];
    DWORD length = sizeof buffer;
    if (!HttpQueryInfo(request, level, buffer, &length, nullptr)) return false;
    value.assign(buffer, length);
    return true;
  }
  // Reads the body in blocks of Block bytes. False when a read failed; the
  // error is in ReadError and the bytes up to then in Body.
  bool read(std::string& body, DWORD block = 4096) {
    body.clear();
    std::vector<char> buffer(block);
    // The guard caps the loop at a million reads. Reaching the cap returns false with readError
    // left as it was.
    for (int guard = 0; guard < 1000000; ++guard) {
      DWORD got = 0;
      if (!InternetReadFile(request, buffer.data(), block, &got)) {
        readError = GetLastError();
        return false;
      }
      // A successful read of zero bytes marks the end of the body.
      if (got == 0) return true;
      body.append(buffer.data(), got);
    }
    return false;
  }
  DWORD readError = 0;
};

// One fault server serves the whole suite: it starts before the first test and is stopped after
// the last.
class InternetTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Fails each test at once, with the server's own error text, when the server did not start.
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }
  static int port() { return server_->port(); }
  static ServerProcess* server_;
};
ServerProcess* InternetTest::server_ = nullptr;

// The rows cover an empty body, blocks far smaller than the body, and a block larger than the
// whole body. Every body must arrive complete and in order.
TEST_F(InternetTest, BodyArrivesWholeInSmallBlocks) {
  struct Row {
    std::size_t size;
    DWORD block;
  } rows[] = {{0, 7}, {1, 7}, {1000, 7}, {300000, 4096}, {300000, 1 << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE("size " + std::to_string(row.size) + " block " + std::to_string(row.block));
    Request r("127.0.0.1", port(), "/ok/" + std::to_string(row.size));
    ASSERT_TRUE(r.send()) << GetLastError();
    EXPECT_EQ(r.status(), 200);
    DWORD length = 0, size = sizeof length;
    // HTTP_QUERY_FLAG_NUMBER makes the query write Content-Length as a DWORD instead of text.
    ASSERT_TRUE(HttpQueryInfo(r.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr));
    EXPECT_EQ(length, row.size);
    std::string body;
    ASSERT_TRUE(r.read(body, row.block)) << r.readError;
    EXPECT_EQ(body.size(), row.size);
    EXPECT_TRUE(body == Pattern(0, row.size));
    // Seeded with 99: after the end of the body, a further read must still succeed and report zero
    // bytes.
    DWORD got = 99;
    char c;
    EXPECT_TRUE(InternetReadFile(r.request, &c, 1, &got));
    EXPECT_EQ(got, 0u);
  }
}

// An error status is not a failed send: the send succeeds, the status is the server's, and its
// page can be read like any body.
TEST_F(InternetTest, ErrorStatusesComeBackWithTheirPages) {
  struct Row {
    int status;
    const char* page;
  } rows[] = {{404, "status 404"}, {500, "status 500"}, {403, "status 403"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Request r("127.0.0.1", port(), "/status/" + std::to_string(row.status));
    ASSERT_TRUE(r.send());
    EXPECT_EQ(r.status(), row.status);
    std::string body;
    ASSERT_TRUE(r.read(body));
    EXPECT_NE(body.find(row.page), std::string::npos) << body;
  }
}

// The 401 and its challenge come first. The same request handle is then resent after each pair of
// credentials: a wrong password still draws 401, the right one draws 200 and the page.
TEST_F(InternetTest, LoginIsAnsweredByResendingTheSameRequest) {
  Request r("127.0.0.1", port(), "/auth");
  ASSERT_TRUE(r.send());
  ASSERT_EQ(r.status(), 401);
  std::string challenge;
  ASSERT_TRUE(r.header(HTTP_QUERY_WWW_AUTHENTICATE, challenge));
  EXPECT_EQ(challenge, "Basic realm=\"Qorv test\"");

  struct Row {
    const char* user;
    const char* password;
    int status;
  } rows[] = {{"user", "wrong", 401}, {"user", "secret", 200}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.user) + ":" + row.password);
    // The credential lengths exclude the terminator.
    ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_USERNAME, row.user, std::strlen(row.user)));
    ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_PASSWORD, row.password, std::strlen(row.password)));
    ASSERT_TRUE(r.send());
    EXPECT_EQ(r.status(), row.status);
    std::string body;
    ASSERT_TRUE(r.read(body));
    if (row.status == 200) {
      EXPECT_EQ(body, "welcome\n");
    }
  }
}

// With credentials given at connect, the layer answers the 401 by itself and the caller sees 200.
// With INTERNET_FLAG_NO_AUTH the 401 comes back unanswered.
TEST_F(InternetTest, NoAuthFlagSendsNoCredentials) {
  HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port()), "user", "secret",
                                         INTERNET_SERVICE_HTTP, 0, 0);
  struct Row {
    DWORD flags;
    int status;
  } rows[] = {{0, 200}, {INTERNET_FLAG_NO_AUTH, 401}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    HINTERNET request = HttpOpenRequest(connection, "GET", "/auth", nullptr, nullptr, kAccept, row.flags, 0);
    ASSERT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
    DWORD status = 0, length = sizeof status;
    ASSERT_TRUE(HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
    EXPECT_EQ(static_cast<int>(status), row.status);
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
}

// The request lines a fault server started with --log has seen so far.
std::vector<std::string> LogLines(const std::string& file) {
  std::vector<std::string> lines;
  std::string text = qorv::testing::ReadAll(file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    // Moves past the newline, or to the end when no newline is left, which ends the loop.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Credentials held by a connection or request go out only after the
// request's own origin answered 401, never to the host a redirect leads to.
TEST(InternetLogin, CredentialsGoOnlyToTheOriginThatAsked) {
  // Each server logs each request line with its Authorization and Proxy-Authorization headers,
  // writing "-" for one that is absent.
  TempDir dir;
  ServerProcess a({"--log", dir.file("a.log")});
  ServerProcess b({"--log", dir.file("b.log")});
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string basic = "authorization=Basic dXNlcjpzZWNyZXQ=";  // user:secret
  HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnect(session, "127.0.0.1", static_cast<INTERNET_PORT>(a.port()), "user",
                                         "secret", INTERNET_SERVICE_HTTP, 0, 0);
  // Sends a GET on the shared connection and returns its status; a query that fails leaves the
  // status at 0.
  auto get = [&](const std::string& object) {
    HINTERNET request =
        HttpOpenRequest(connection, "GET", object.c_str(), nullptr, nullptr, kAccept, INTERNET_FLAG_KEEP_CONNECTION, 0);
    EXPECT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0)) << GetLastError();
    DWORD status = 0, length = sizeof status;
    HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr);
    InternetCloseHandle(request);
    return static_cast<int>(status);
  };
  // A page that asks for nothing hears of no login.
  EXPECT_EQ(get("/ok/3"), 200);
  // A page that asks gets it in a second send, after its 401.
  EXPECT_EQ(get("/auth"), 200);
  // A redirect to another host (another port) that asks: its 401 comes
  // back unanswered, and neither host saw the login unasked.
  const std::string toB = "/redirect/302?to=" + b.url("/auth");
  EXPECT_EQ(get(toB), 401);
  // Only the second /auth line on a carries the Basic header: the first went out bare and drew the
  // 401 that allowed the resend. The redirect's first leg to a also went out bare.
  const std::vector<std::string> expectedA = {"GET /ok/3 authorization=- proxy-authorization=-",
                                              "GET /auth authorization=- proxy-authorization=-",
                                              "GET /auth " + basic + " proxy-authorization=-",
                                              "GET " + toB + " authorization=- proxy-authorization=-"};
  EXPECT_EQ(LogLines(dir.file("a.log")), expectedA);
  EXPECT_EQ(LogLines(dir.file("b.log")), std::vector<std::string>{"GET /auth authorization=- proxy-authorization=-"});
  InternetCloseHandle(session);

  // Credentials set after the other host's 401 stay home as well: the
  // request's own origin never asked.
  Request r("127.0.0.1", a.port(), toB);
  // First send: the redirect leads to b's /auth, and b's 401 reaches the caller.
  ASSERT_TRUE(r.send());
  EXPECT_EQ(r.status(), 401);
  ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_USERNAME, "user", 4));
  ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_PASSWORD, "secret", 6));
  ASSERT_TRUE(r.send());
  EXPECT_EQ(r.status(), 401) << "the 401 came from the other host: the login stays home";
  // Every request b saw, including the one from the resend after the credentials were set, has no
  // Authorization header.
  for (const std::string& line : LogLines(dir.file("b.log")))
    EXPECT_NE(line.find("authorization=- "), std::string::npos) << line;
}

TEST_F(InternetTest, RangesAndTheRetryFromTheStart) {
  struct Row {
    const char* path;
    const char* range;
    int status;
    std::string body;
    const char* contentRange;
  } rows[] = {
      {"/range/100", "Range: bytes=10-19\r\n", 206, Pattern(10, 10), "bytes 10-19/100"},
      {"/range/100", "Range: bytes=90-\r\n", 206, Pattern(90, 10), "bytes 90-99/100"},
      {"/range/100", "Range: bytes=100-\r\n", 416, "", "bytes */100"},
      {"/ignore-range/100", "Range: bytes=10-19\r\n", 200, Pattern(0, 100), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.range);
    Request r("127.0.0.1", port(), row.path);
    // A length of -1 makes HttpAddRequestHeaders take the header text up to its terminator.
    ASSERT_TRUE(HttpAddRequestHeaders(r.request, row.range, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(r.send());
    EXPECT_EQ(r.status(), row.status);
    std::string contentRange;
    bool hasRange = r.header(HTTP_QUERY_CONTENT_RANGE, contentRange);
    EXPECT_EQ(hasRange, row.contentRange != nullptr);
    if (row.contentRange) {
      EXPECT_EQ(contentRange, row.contentRange);
    }
    std::string body;
    ASSERT_TRUE(r.read(body));
    // The 416 page is not compared; only its status and Content-Range matter here.
    if (row.status != 416) {
      EXPECT_EQ(body, row.body);
    }
    // REPLACE together with ADD swaps the Range header already present, matched by name whatever
    // its case, or adds one if none is there.
    if (row.status == 416) {
      // The resend after a range past the end asks from byte 0 instead.
      ASSERT_TRUE(HttpAddRequestHeaders(r.request, "RANGE: bytes=0-\r\n", static_cast<DWORD>(-1),
                                        HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD));
      ASSERT_TRUE(r.send());
      EXPECT_EQ(r.status(), 206);
      ASSERT_TRUE(r.read(body));
      EXPECT_EQ(body, Pattern(0, 100));
    }
  }
}

// Status 200 arrives, but the connection drops after 40000 bytes. The read must fail with
// CONNECTION_RESET only after it has handed over exactly those bytes, in order.
TEST_F(InternetTest, BodyCutShortFailsTheReadAfterTheBytesThatCame) {
  Request r("127.0.0.1", port(), "/cut/100000/40000");
  ASSERT_TRUE(r.send());
  EXPECT_EQ(r.status(), 200);
  std::string body;
  EXPECT_FALSE(r.read(body, 4096));
  EXPECT_EQ(r.readError, ERROR_INTERNET_CONNECTION_RESET);
  EXPECT_EQ(body.size(), 40000u);
  EXPECT_TRUE(body == Pattern(0, 40000));
}

// With no Content-Length, the length query fails with HEADER_NOT_FOUND. The body is read until the
// server closes the connection, and that close counts as a normal end.
TEST_F(InternetTest, BodyWithoutLengthEndsWithTheConnection) {
  Request r("127.0.0.1", port(), "/nolength/70000");
  ASSERT_TRUE(r.send());
  std::string length;
  // Cleared first, so the check below shows that this query set the code.
  SetLastError(0);
  EXPECT_FALSE(r.header(HTTP_QUERY_CONTENT_LENGTH, length));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  std::string body;
  ASSERT_TRUE(r.read(body, 1000)) << r.readError;
  EXPECT_TRUE(body == Pattern(0, 70000));
}

// A loopback port the test expects to be closed gives CANNOT_CONNECT. A name under the reserved
// .invalid domain gives NAME_NOT_RESOLVED. Either way the status query fails, while
// InternetGetLastResponseInfo still returns some text.
TEST_F(InternetTest, FailuresToReachTheServerHaveTheirCodes) {
  int closedPort = qorv::testing::FreeLoopbackPort();
  struct Row {
    std::string host;
    int port;
    DWORD error;
  } rows[] = {
      {"127.0.0.1", closedPort, ERROR_INTERNET_CANNOT_CONNECT},
      {"no-such-host.invalid", 80, ERROR_INTERNET_NAME_NOT_RESOLVED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    Request r(row.host, row.port, "/");
    SetLastError(0);
    EXPECT_FALSE(r.send());
    EXPECT_EQ(GetLastError(), row.error);
    DWORD status = 0, length = sizeof status;
    EXPECT_FALSE(HttpQueryInfo(r.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
    char text[256];
    DWORD textLength = sizeof text, code = 1;
    EXPECT_TRUE(InternetGetLastResponseInfo(&code, text, &textLength));
    EXPECT_GT(textLength, 0u);
  }
}

// The /echo page returns the request exactly as the server received it. Each row names text that
// must appear and a header that must not. The space in the query string goes out as %20, while &,
// = and / are sent as they are.
TEST_F(InternetTest, RequestLineAndHeadersAsSent) {
  struct Row {
    const char* object;
    DWORD flags;
    const char* expected;
    const char* absent;
  } rows[] = {
      {"/echo?a b&c=d/e", 0, "GET /echo?a%20b&c=d/e HTTP/1.1\r\n", nullptr},
      {"/echo", 0, "\r\nAccept: text/html, */*\r\n", "Expect:"},
      {"/echo", 0, "\r\nUser-Agent: QorvTest/1.0\r\n", "Pragma:"},
      {"/echo", INTERNET_FLAG_RELOAD, "\r\nCache-Control: no-cache\r\n", "Pragma:"},
      {"/echo", INTERNET_FLAG_PRAGMA_NOCACHE, "\r\nPragma: no-cache\r\n", "Cache-Control:"},
      {"/echo", 0, "\r\nHost: 127.0.0.1:", "Content-Type:"},
      {"/echo", INTERNET_FLAG_KEEP_CONNECTION, "\r\nX-Extra: 1\r\n", "Referer:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.object) + " flags " + std::to_string(row.flags));
    Request r("127.0.0.1", port(), row.object, row.flags);
    // Every row also adds X-Extra, which the last row looks for.
    ASSERT_TRUE(HttpAddRequestHeaders(r.request, "X-Extra: 1\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(r.send());
    std::string body;
    ASSERT_TRUE(r.read(body));
    // The server's copy of the request.
    std::string echo = "\r\n" + body;
    EXPECT_NE(echo.find(row.expected), std::string::npos) << body;
    if (row.absent) {
      EXPECT_EQ(echo.find(std::string("\r\n") + row.absent), std::string::npos) << body;
    }
    // And the layer's own record of it.
    std::string sent;
    // The layer's own record of the request headers must hold the same text as the server's copy.
    ASSERT_TRUE(r.header(HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS, sent));
    EXPECT_NE(("\r\n" + sent).find(row.expected), std::string::npos) << sent;
  }
}

// Before any send, a query fails with INCORRECT_HANDLE_STATE.
TEST_F(InternetTest, HeaderQueriesFollowTheBufferRules) {
  Request r("127.0.0.1", port(), "/setcookie?a=1&b=2");
  char buffer[4096];
  DWORD length = sizeof buffer;
  SetLastError(0);
  EXPECT_FALSE(HttpQueryInfo(r.request, HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  ASSERT_TRUE(r.send());

  // A buffer one byte short of the terminator.
  std::string type;
  ASSERT_TRUE(r.header(HTTP_QUERY_CONTENT_TYPE, type));
  EXPECT_EQ(type, "text/plain");
  // A length equal to the text leaves no room for the terminator. The query fails and reports the
  // size it needs, "text/plain" plus one.
  length = static_cast<DWORD>(type.size());
  EXPECT_FALSE(HttpQueryInfo(r.request, HTTP_QUERY_CONTENT_TYPE, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, type.size() + 1);

  // Repeated headers by index.
  std::vector<std::string> cookies;
  // The index starts at 0 and advances past each Set-Cookie found. After the second, the next
  // query fails with HEADER_NOT_FOUND and leaves the index at 2.
  DWORD index = 0;
  for (int guard = 0; guard < 10; ++guard) {
    length = sizeof buffer;
    if (!HttpQueryInfo(r.request, HTTP_QUERY_SET_COOKIE, buffer, &length, &index)) break;
    cookies.emplace_back(buffer, length);
  }
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "a=1; Path=/");
  EXPECT_EQ(cookies[1], "b=2; Path=/");
  EXPECT_EQ(index, 2u);

  // A header named by the caller, and the raw block.
  std::strcpy(buffer, "content-length");
  length = sizeof buffer;
  ASSERT_TRUE(HttpQueryInfo(r.request, HTTP_QUERY_CUSTOM, buffer, &length, nullptr));
  EXPECT_STREQ(buffer, "7");
  std::string raw;
  ASSERT_TRUE(r.header(HTTP_QUERY_RAW_HEADERS_CRLF, raw));
  // rfind with position 0 tests for a prefix: the raw block must start with the status line and
  // end with the blank line.
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
  std::string text;
  ASSERT_TRUE(r.header(HTTP_QUERY_STATUS_TEXT, text));
  EXPECT_EQ(text, "OK");
  EXPECT_FALSE(r.header(HTTP_QUERY_ETAG, text));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

// A cookie set by one request goes out with the next request of the same session. With
// INTERNET_FLAG_NO_COOKIES on both requests, it does not.
TEST_F(InternetTest, CookiesStayWithTheSessionUnlessTurnedOff) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet keeps cookies in the user's persistent store, shared by every session and "
                  "run (the echo carries those of earlier runs)";
#endif
  struct Row {
    DWORD flags;
    bool cookieSent;
  } rows[] = {{0, true}, {INTERNET_FLAG_NO_COOKIES, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port()), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    std::string echo;
    // echo is cleared for each request, so after the loop it holds only the /echo answer.
    for (const char* object : {"/setcookie?k=v", "/echo"}) {
      HINTERNET request = HttpOpenRequest(connection, "GET", object, nullptr, nullptr, kAccept, row.flags, 0);
      ASSERT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
      char buffer[4096];
      DWORD got = 0;
      echo.clear();
      while (InternetReadFile(request, buffer, sizeof buffer, &got) && got) echo.append(buffer, got);
      InternetCloseHandle(request);
    }
    EXPECT_EQ(echo.find("\nCookie: k=v") != std::string::npos, row.cookieSent) << echo;
    InternetCloseHandle(session);
  }
}

// When followed, the redirect is reported once to the status callback with its target URL, and the
// body is the target's. With NO_AUTO_REDIRECT, the 302 itself returns, with its Location header
// and no report.
TEST_F(InternetTest, RedirectsFollowedOrReturnedAsTheFlagsSay) {
  std::string target = "/redirect/302?to=http://127.0.0.1:" + std::to_string(port()) + "/ok/10";
  struct Row {
    DWORD flags;
    int status;
    bool redirectReported;
  } rows[] = {{0, 200, true}, {INTERNET_FLAG_NO_AUTO_REDIRECT, 302, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    // Static, because the callback is a capture-less lambda converted to a function pointer and
    // can reach only statics.
    static std::vector<std::string> redirects;
    redirects.clear();
    Request r("127.0.0.1", port(), target, row.flags);
    InternetSetStatusCallback(r.request, [](HINTERNET, DWORD_PTR, DWORD status, void* info, DWORD length) {
      // The reported length counts the terminator; length - 1 leaves it out.
      if (status == INTERNET_STATUS_REDIRECT) redirects.emplace_back(static_cast<char*>(info), length - 1);
    });
    ASSERT_TRUE(r.send());
    EXPECT_EQ(r.status(), row.status);
    if (row.redirectReported) {
      ASSERT_EQ(redirects.size(), 1u);
      EXPECT_EQ(redirects[0], "http://127.0.0.1:" + std::to_string(port()) + "/ok/10");
      std::string body;
      ASSERT_TRUE(r.read(body));
      EXPECT_EQ(body, Pattern(0, 10));
    } else {
      EXPECT_TRUE(redirects.empty());
      std::string location;
      ASSERT_TRUE(r.header(HTTP_QUERY_LOCATION, location));
      EXPECT_EQ(location, "http://127.0.0.1:" + std::to_string(port()) + "/ok/10");
    }
  }
}

TEST_F(InternetTest, StatusCallbackSeesTheStepsInOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet reports no name resolution for an address and keeps connections for the "
                  "whole process, so the steps differ";
#endif
  static std::vector<DWORD> seen;
  static std::vector<DWORD_PTR> contexts;
  seen.clear();
  contexts.clear();
  // Capture-less, so it records into the static vectors above.
  auto callback = [](HINTERNET, DWORD_PTR context, DWORD status, void*, DWORD) {
    seen.push_back(status);
    contexts.push_back(context);
  };
  HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // The callback is set on the session and applies to its children; the previous one returned is
  // none.
  EXPECT_EQ(InternetSetStatusCallback(session, callback), nullptr);
  // The connection and both requests get context 7; the session was opened with none.
  HINTERNET connection = InternetConnect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port()), nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 7);
  for (int round = 0; round < 2; ++round) {
    HINTERNET request = HttpOpenRequest(connection, "GET", "/ok/5", nullptr, nullptr, kAccept,
                                        INTERNET_FLAG_KEEP_CONNECTION, 7);
    ASSERT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
    char buffer[16];
    DWORD got = 0;
    while (InternetReadFile(request, buffer, sizeof buffer, &got) && got) {
    }
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  // The steps of the first request, in order; the second reuses the kept
  // connection, so it connects no more.
  std::vector<DWORD> expected = {INTERNET_STATUS_HANDLE_CREATED,       INTERNET_STATUS_HANDLE_CREATED,
                                 INTERNET_STATUS_RESOLVING_NAME,       INTERNET_STATUS_NAME_RESOLVED,
                                 INTERNET_STATUS_CONNECTING_TO_SERVER, INTERNET_STATUS_CONNECTED_TO_SERVER,
                                 INTERNET_STATUS_SENDING_REQUEST,      INTERNET_STATUS_REQUEST_SENT,
                                 INTERNET_STATUS_RECEIVING_RESPONSE,   INTERNET_STATUS_RESPONSE_RECEIVED,
                                 INTERNET_STATUS_REQUEST_COMPLETE,     INTERNET_STATUS_HANDLE_CLOSING};
  // Only the first request's steps are pinned in order; the counts below cover the second request.
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(std::vector<DWORD>(seen.begin(), seen.begin() + static_cast<long>(expected.size())), expected);
  // A single connect for two requests shows the second reused the kept connection, while
  // REQUEST_SENT appears once per request.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), INTERNET_STATUS_CONNECTED_TO_SERVER), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), INTERNET_STATUS_REQUEST_SENT), 2);
  // The kept connection was never closed while a request had it, and
  // closing the session after both requests closes it without a word.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), INTERNET_STATUS_CLOSING_CONNECTION), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), INTERNET_STATUS_CONNECTION_CLOSED), 0);
  // The connection's and requests' context; the session has none.
  ASSERT_EQ(seen.back(), INTERNET_STATUS_HANDLE_CLOSING);
  // The last event is the session's own HANDLE_CLOSING and carries its context, 0.
  EXPECT_EQ(contexts.back(), 0u);
  // Every earlier event carries the context 7 given to the connection and requests.
  for (std::size_t i = 0; i + 1 < contexts.size(); ++i) EXPECT_EQ(contexts[i], 7u) << "event " << i;
}

// With KEEP_CONNECTION, two sends share one connect and report no close. Without it, each send
// connects anew and closes after its answer, so there are two connects and two closes.
TEST_F(InternetTest, ConnectionIsClosedAfterTheAnswerWithoutKeepConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet keeps connections for the whole process whatever "
                  "INTERNET_FLAG_KEEP_CONNECTION says, and reports no close to the request";
#endif
  struct Row {
    DWORD flags;
    long connects;
    long closes;
  } rows[] = {{INTERNET_FLAG_KEEP_CONNECTION, 1, 0}, {0, 2, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    // Statics for the capture-less callback, reset for each row.
    static long connects, closing, closed;
    connects = closing = closed = 0;
    HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    InternetSetStatusCallback(session, [](HINTERNET, DWORD_PTR, DWORD status, void*, DWORD) {
      if (status == INTERNET_STATUS_CONNECTED_TO_SERVER) ++connects;
      if (status == INTERNET_STATUS_CLOSING_CONNECTION) ++closing;
      if (status == INTERNET_STATUS_CONNECTION_CLOSED) ++closed;
    });
    HINTERNET connection = InternetConnect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port()), nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequest(connection, "GET", "/ok/5", nullptr, nullptr, kAccept, row.flags, 0);
    // The same request is sent twice, with its body read to the end each time, before counting.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
      char buffer[16];
      DWORD got = 0;
      while (InternetReadFile(request, buffer, sizeof buffer, &got) && got) {
      }
    }
    EXPECT_EQ(connects, row.connects);
    EXPECT_EQ(closing, row.closes);
    EXPECT_EQ(closed, row.closes);
    InternetCloseHandle(session);
    // Checked again after the session is closed: closing it reports no further close.
    EXPECT_EQ(closing, row.closes) << "after the session was closed";
  }
}

// The close of a connection after its answer, and the close of an
// unfinished one by a resend, each reach the request's callback once, after
// the answer and with the request's context.
TEST_F(InternetTest, ConnectionCloseIsReportedToItsRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet keeps connections for the whole process and reports their close to no request";
#endif
  struct Event {
    HINTERNET handle;
    DWORD_PTR context;
    DWORD status;
    DWORD length;
  };
  static std::vector<Event> seen;
  struct Row {
    const char* object;
    DWORD flags;
    // firstRead also sets the kind of row. The first two rows read their whole body without
    // KEEP_CONNECTION, so the layer closes the connection after the answer. The third reads 16
    // bytes and resends, so the resend drops the kept connection.
    DWORD firstRead;  // bytes of the answer read before a resend; 0: all of it, no resend
  // The resent request's answer is larger than what the client buffers
  // ahead of its reader, so that its unread rest is still on the wire.
  } rows[] = {{"/ok/5", 0, 0}, {"/ok/300000", 0, 0}, {"/ok/4000000", INTERNET_FLAG_KEEP_CONNECTION, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.object) + " flags " + std::to_string(row.flags) + " read " +
                 std::to_string(row.firstRead));
    seen.clear();
    HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    DWORD timeout = 5000;
    InternetSetOption(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    // The two close events carry no info pointer; every event is recorded with its handle,
    // context, status and length.
    InternetSetStatusCallback(session, [](HINTERNET h, DWORD_PTR context, DWORD status, void* info, DWORD length) {
      if (status == INTERNET_STATUS_CLOSING_CONNECTION || status == INTERNET_STATUS_CONNECTION_CLOSED) {
        EXPECT_EQ(info, nullptr);
      }
      seen.push_back({h, context, status, length});
    });
    // Context 3 on the connection and 9 on the request, so the close events can be traced to the
    // request.
    HINTERNET connection = InternetConnect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port()), nullptr,
                                           nullptr, INTERNET_SERVICE_HTTP, 0, 3);
    HINTERNET request = HttpOpenRequest(connection, "GET", row.object, nullptr, nullptr, kAccept, row.flags, 9);
    ASSERT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
    std::vector<char> buffer(4096);
    DWORD got = 0;
    if (row.firstRead) {
      ASSERT_TRUE(InternetReadFile(request, buffer.data(), row.firstRead, &got));
    } else {
      // Reads until a zero-byte read or a failure, at most 1000 times.
      for (int guard = 0; guard < 1000 && InternetReadFile(request, buffer.data(), 4096, &got) && got; ++guard) {
      }
    }
    // Index of the first event after the first answer was read. Used to place the close caused by
    // the resend.
    std::size_t afterFirst = seen.size();
    if (row.firstRead) {
      // A resend drops the unread rest of the body, and with it the
      // connection; the new send opens another.
      ASSERT_TRUE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
    }
    InternetCloseHandle(request);
    InternetCloseHandle(session);

    // Returns the index of the first event with that status at or after from, or seen.size() when
    // there is none, so a missing event compares as later than any.
    auto position = [&](DWORD status, std::size_t from = 0) {
      for (std::size_t i = from; i < seen.size(); ++i) {
        if (seen[i].status == status) return i;
      }
      return seen.size();
    };
    std::size_t received = position(INTERNET_STATUS_RESPONSE_RECEIVED);
    std::size_t closing = position(INTERNET_STATUS_CLOSING_CONNECTION);
    // The closing event must exist and have at least one event after it.
    ASSERT_LT(closing + 1, seen.size());
    EXPECT_LT(received, closing);
    EXPECT_EQ(seen[closing + 1].status, INTERNET_STATUS_CONNECTION_CLOSED);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const Event& e) { return e.status == INTERNET_STATUS_CLOSING_CONNECTION; }),
              1);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const Event& e) { return e.status == INTERNET_STATUS_CONNECTION_CLOSED; }),
              1);
    // Both close events come on the request's handle, with its context 9 and a length of zero.
    for (std::size_t i : {closing, closing + 1}) {
      EXPECT_EQ(seen[i].handle, request);
      EXPECT_EQ(seen[i].context, 9u);
      EXPECT_EQ(seen[i].length, 0u);
    }
    if (row.firstRead) {
      // Reported as the resend starts, before it connects again.
      EXPECT_GE(closing, afterFirst);
      EXPECT_LT(closing, position(INTERNET_STATUS_CONNECTING_TO_SERVER, afterFirst));
    } else {
      // Before the request's handle closes.
      EXPECT_LT(closing + 1, position(INTERNET_STATUS_HANDLE_CLOSING));
    }
  }
}

// After the session is closed, the option query on each of the three handles fails with
// INVALID_HANDLE, and a second close of the request fails.
TEST_F(InternetTest, ClosingTheSessionClosesItsChildren) {
  Request r("127.0.0.1", port(), "/ok/5");
  ASSERT_TRUE(r.send());
  ASSERT_TRUE(InternetCloseHandle(r.session));
  for (HINTERNET h : {r.request, r.connection, r.session}) {
    DWORD value = 0, length = sizeof value;
    SetLastError(0);
    EXPECT_FALSE(InternetQueryOption(h, INTERNET_OPTION_HANDLE_TYPE, &value, &length));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(InternetCloseHandle(r.request));
  // Nulled so the destructor does not close the handles again.
  r.session = r.connection = r.request = nullptr;
}

// With a 400 ms receive timeout, an answer held back before it starts fails the send with TIMEOUT.
// A body that stalls after its first ten bytes lets the send succeed, then fails the read with
// TIMEOUT after those ten bytes.
TEST_F(InternetTest, StallBeyondTheReceiveTimeoutFails) {
  struct Row {
    const char* object;
    bool sendFails;
  } rows[] = {{"/slow/4000", true}, {"/stall/100/10/4000", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.object);
#ifdef _WIN32
    // Wine: WinINet ends a send whose answer stalls beyond the receive
    // time-out with ERROR_INTERNET_CONNECTION_ABORTED.
    if (row.sendFails) continue;
#endif
    Request r("127.0.0.1", port(), row.object);
    // Set on the request, this replaces the 5000 ms the session was given for this request's
    // receives.
    DWORD timeout = 400;
    ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
    SetLastError(0);
    if (row.sendFails) {
      EXPECT_FALSE(r.send());
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
    } else {
      ASSERT_TRUE(r.send());
      std::string body;
      EXPECT_FALSE(r.read(body));
      EXPECT_EQ(r.readError, ERROR_INTERNET_TIMEOUT);
      EXPECT_EQ(body, Pattern(0, 10));
    }
  }
}

// One thread blocks in a read that no data will end. Closing the request from the test's thread
// makes that read return FALSE with OPERATION_CANCELLED.
TEST_F(InternetTest, CloseFromAnotherThreadCancelsABlockedRead) {
  Request r("127.0.0.1", port(), "/stall/100/10/20000");
  ASSERT_TRUE(r.send());
  char buffer[64];
  DWORD got = 0;
  // The first read takes the ten bytes sent before the stall, so the reader thread's read is the
  // one that blocks.
  ASSERT_TRUE(InternetReadFile(r.request, buffer, sizeof buffer, &got));
  ASSERT_EQ(got, 10u);
  HINTERNET request = r.request;
  std::promise<std::pair<BOOL, DWORD>> result;
  auto future = result.get_future();
  // The reader publishes its kernel thread id, so the test can poll whether that thread sleeps.
  std::atomic<long> readerId{0};
  std::thread reader([&] {
    readerId = testing::KernelThreadId();
    char more[64];
    DWORD n = 0;
    BOOL ok = InternetReadFile(request, more, sizeof more, &n);
    result.set_value({ok, GetLastError()});
  });
  // The close must find the read waiting for data that never comes.
  bool waiting = false;
  // Polls every 10 ms for up to five seconds until the reader is asleep inside the read.
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       !waiting && std::chrono::steady_clock::now() < deadline;) {
    waiting = readerId != 0 && testing::ThreadSleeps(readerId);
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(waiting) << "the read never waited";
  // The read must still be pending right before the close.
  EXPECT_EQ(future.wait_for(0ms), std::future_status::timeout);
  EXPECT_TRUE(InternetCloseHandle(r.request));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  reader.join();
  auto [ok, error] = future.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
}

// Shared between the test and BlockedReader. The flags are atomic because the test polls them
// while the reader sets them.
struct KillJob {
  int port;
  std::atomic<long> kernelId{0};
  std::atomic<bool> blocked{false};
  std::atomic<bool> unwound{false};
  std::atomic<bool> returned{false};
  HINTERNET session = nullptr;
};

// The Unwound marker's destructor runs whenever this frame is left, so unwound turns true both on
// a return and when the kill unwinds the stack. Only a return also sets returned.
DWORD BlockedReader(void* parameter) {
  auto& job = *static_cast<KillJob*>(parameter);
  struct Unwound {
    KillJob& job;
    ~Unwound() { job.unwound = true; }
  } marker{job};
  job.kernelId = testing::KernelThreadId();
  Request r("127.0.0.1", job.port, "/stall/100/10/20000");
  job.session = r.session;
  if (!r.send()) return 1;
  char buffer[64];
  DWORD got = 0;
  // The first read takes the bytes sent before the stall. blocked is set only afterwards, so the
  // test waits for the second read.
  InternetReadFile(r.request, buffer, sizeof buffer, &got);
  job.blocked = true;
  InternetReadFile(r.request, buffer, sizeof buffer, &got);
  job.returned = true;  // not reached: the kill unwinds from the read
  return 0;
}

// The thread is killed with exit code 3 while it sleeps in the second read. Its stack must unwind
// within five seconds, without the read returning, and the exit code must read back as 3.
TEST_F(InternetTest, KilledThreadLeavesItsBlockedReadAtOnce) {
  KillJob job;
  job.port = port();
  HANDLE thread = CreateThread(nullptr, 0, BlockedReader, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The kill must find the second read waiting for data that never comes.
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    waiting = job.blocked && testing::ThreadSleeps(job.kernelId);
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waiting) << "the second read never waited";
  EXPECT_FALSE(job.unwound);
  ASSERT_TRUE(TerminateThread(thread, 3));
  deadline = std::chrono::steady_clock::now() + 5s;
  while (!job.unwound && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(job.unwound);
  EXPECT_FALSE(job.returned);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(thread);
}

TEST_F(InternetTest, UploadBodyGoesOutInBlocks) {
  Request r("127.0.0.1", port(), "/echo", INTERNET_FLAG_KEEP_CONNECTION, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr,
            "POST");
  std::string body = Pattern(3, 10000);
  INTERNET_BUFFERS in{};
  // The struct's size field must be set for the layer to accept it.
  in.dwStructSize = sizeof in;
  const char* headers = "Content-Type: application/octet-stream\r\n";
  in.lpcszHeader = headers;
  // The header lengths exclude the terminator. dwBufferTotal announces the 10000-byte body, which
  // the echo shows as Content-Length.
  in.dwHeadersLength = in.dwHeadersTotal = static_cast<DWORD>(std::strlen(headers));
  in.dwBufferTotal = static_cast<DWORD>(body.size());
  ASSERT_TRUE(HttpSendRequestEx(r.request, &in, nullptr, HSR_INITIATE, 0)) << GetLastError();
  // 10000 is a whole number of 1000-byte blocks, so ten writes cover the body exactly.
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    DWORD written = 0;
    ASSERT_TRUE(InternetWriteFile(r.request, body.data() + at, 1000, &written));
    EXPECT_EQ(written, 1000u);
  }
  ASSERT_TRUE(HttpEndRequest(r.request, nullptr, 0, 0)) << GetLastError();
  EXPECT_EQ(r.status(), 200);
  std::string echo;
  ASSERT_TRUE(r.read(echo));
  EXPECT_EQ(echo.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << echo.substr(0, 200);
  EXPECT_NE(echo.find("\r\nContent-Length: 10000\r\n"), std::string::npos);
  EXPECT_NE(echo.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
  ASSERT_GE(echo.size(), body.size());
  EXPECT_TRUE(echo.substr(echo.size() - body.size()) == body);
}

// The header passed to HttpSendRequest has no trailing CRLF but has an explicit length, and the
// echo still shows it as a complete header line. The form data arrives as the last bytes of the
// echo.
TEST_F(InternetTest, PostWithFormBody) {
  Request r("127.0.0.1", port(), "/echo", INTERNET_FLAG_KEEP_CONNECTION, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr,
            "POST");
  const char* type = "Content-Type: application/x-www-form-urlencoded";
  std::string form = "a=1&b=2";
  ASSERT_TRUE(HttpSendRequest(r.request, type, static_cast<DWORD>(std::strlen(type)), form.data(),
                              static_cast<DWORD>(form.size())));
  std::string echo;
  ASSERT_TRUE(r.read(echo));
  EXPECT_NE(echo.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << echo;
  EXPECT_EQ(echo.substr(echo.size() - form.size()), form);
}

// Proxy choice by access type, with the environment pointing at a proxy.
TEST_F(InternetTest, ProxyByAccessTypeAndItsLogin) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet takes its preconfigured proxy from the user's settings, not from http_proxy, "
                  "and its process-wide connection pool hands a proxied request the direct connection an "
                  "earlier row opened to the same host";
#endif
  // The proxy demands puser and ppass. http_proxy points at it, and both spellings of no_proxy are
  // unset so the environment bypasses nothing. DIRECT ignores the environment, and PRECONFIG takes
  // the proxy from http_proxy. PROXY uses the explicit proxy, unless its bypass list names the
  // host.
  ServerProcess proxy({"--proxy-user", "puser", "--proxy-password", "ppass"});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  ScopedEnv env;
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  env.set("http_proxy", proxyUrl.c_str());
  // set with nullptr unsets the variable; ScopedEnv restores it when the test ends.
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port());
  struct Row {
    DWORD access;
    const char* bypass;
    bool viaProxy;
  } rows[] = {
      {INTERNET_OPEN_TYPE_DIRECT, nullptr, false},
      {INTERNET_OPEN_TYPE_PRECONFIG, nullptr, true},
      {INTERNET_OPEN_TYPE_PROXY, "", true},
      {INTERNET_OPEN_TYPE_PROXY, "127.0.0.1;", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("access " + std::to_string(row.access) + " bypass " + (row.bypass ? row.bypass : "-"));
    Request r("127.0.0.1", port(), "/ok/3", INTERNET_FLAG_KEEP_CONNECTION, row.access,
              row.access == INTERNET_OPEN_TYPE_PROXY ? proxyText.c_str() : nullptr, row.bypass);
    ASSERT_TRUE(r.send()) << GetLastError();
    if (!row.viaProxy) {
      EXPECT_EQ(r.status(), 200);
      // The X-Qorv-Proxy response header marks an answer that passed through the proxy; a direct
      // answer must lack it.
      char name[64] = "X-Qorv-Proxy";
      DWORD nameLength = sizeof name;
      EXPECT_FALSE(HttpQueryInfo(r.request, HTTP_QUERY_CUSTOM, name, &nameLength, nullptr));
      continue;
    }
    // Through the proxy, the first answer is 407 with the proxy's challenge. Proxy credentials are
    // set on the request, and the resend gets the page.
    ASSERT_EQ(r.status(), 407);
    std::string challenge;
    ASSERT_TRUE(r.header(HTTP_QUERY_PROXY_AUTHENTICATE, challenge));
    EXPECT_EQ(challenge, "Basic realm=\"Qorv proxy\"");
    ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_PROXY_USERNAME, "puser", 5));
    ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_PROXY_PASSWORD, "ppass", 5));
    ASSERT_TRUE(r.send());
    EXPECT_EQ(r.status(), 200);
    char buffer[64] = "X-Qorv-Proxy";
    DWORD length = sizeof buffer;
    ASSERT_TRUE(HttpQueryInfo(r.request, HTTP_QUERY_CUSTOM, buffer, &length, nullptr));
    EXPECT_STREQ(buffer, "1");
    std::string body;
    ASSERT_TRUE(r.read(body));
    // The page of /ok/3, the first three characters of Pattern.
    EXPECT_EQ(body, "012");
  }
}

// An explicit proxy follows its own bypass list only: the environment's
// no_proxy does not send a host it names direct.
TEST(InternetProxy, ExplicitProxyIgnoresTheEnvironmentsNoProxy) {
  // Both spellings of no_proxy name the target's hosts, yet rows that give no bypass list must
  // still go through the proxy. Only the third row, whose own bypass list names localhost, goes
  // direct.
  TempDir dir;
  ServerProcess target;
  ServerProcess proxy({"--log", dir.file("proxy.log")});
  ASSERT_TRUE(target.ok() && proxy.ok());
  ScopedEnv env;
  env.set("no_proxy", "localhost,127.0.0.1");
  env.set("NO_PROXY", "localhost,127.0.0.1");
  const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port());
  struct Row {
    const char* host;
    const char* bypass;
    bool viaProxy;
  } rows[] = {{"localhost", nullptr, true}, {"127.0.0.1", nullptr, true}, {"localhost", "localhost", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " bypass " + (row.bypass ? row.bypass : "-"));
    Request r(row.host, target.port(), "/ok/3", INTERNET_FLAG_KEEP_CONNECTION, INTERNET_OPEN_TYPE_PROXY,
              proxyText.c_str(), row.bypass);
    ASSERT_TRUE(r.send()) << GetLastError();
    EXPECT_EQ(r.status(), 200);
    char name[64] = "X-Qorv-Proxy";
    DWORD length = sizeof name;
    EXPECT_EQ(HttpQueryInfo(r.request, HTTP_QUERY_CUSTOM, name, &length, nullptr) != 0, row.viaProxy);
  }
  const std::string url = "http://localhost:" + std::to_string(target.port()) + "/ok/3";
  const auto lines = LogLines(dir.file("proxy.log"));
  // Two proxied rows, two log lines. The first shows the proxy got the absolute URL of the target.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "GET " + url + " authorization=- proxy-authorization=-");
}

TEST(InternetTls, SelfSignedCertificateNeedsTheIgnoreFlags) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(MakeSelfSignedCertificate(dir, "localhost"));
  ServerProcess server({"--tls", dir.file("cert.pem"), dir.file("key.pem")});
  ASSERT_TRUE(server.ok()) << server.error();
  struct Row {
    const char* host;
    DWORD flags;
    DWORD security;
    DWORD error;  // 0: the page arrives
  } rows[] = {
      {"localhost", 0, 0, ERROR_INTERNET_INVALID_CA},
      {"localhost", 0, SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0},
      {"127.0.0.1", 0, SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"127.0.0.1", INTERNET_FLAG_IGNORE_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0},
      {"localhost", INTERNET_FLAG_IGNORE_CERT_DATE_INVALID, 0, ERROR_INTERNET_INVALID_CA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " flags " + std::to_string(row.flags) + " security " +
                 std::to_string(row.security));
#ifdef _WIN32
    // Wine: WinINet keeps a host's accepted certificate faults for the whole
    // process, so a later request that excuses nothing is let through.
    if (row.error && row.security == 0 && row.flags != 0) continue;
#endif
    Request r(row.host, server.port(), "/ok/20", INTERNET_FLAG_SECURE | INTERNET_FLAG_KEEP_CONNECTION | row.flags);
    if (row.security) {
      // Security flags are set on the request before the send, so they apply to its handshake.
      ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_SECURITY_FLAGS, &row.security, sizeof row.security));
    }
    SetLastError(0);
    BOOL sent = r.send();
    if (row.error) {
      EXPECT_FALSE(sent);
      EXPECT_EQ(GetLastError(), row.error);
      continue;
    }
    ASSERT_TRUE(sent) << GetLastError();
    EXPECT_EQ(r.status(), 200);
    std::string body;
    ASSERT_TRUE(r.read(body));
    EXPECT_EQ(body, Pattern(0, 20));
  }
}

// A redirect from https to http fails the send with HTTPS_TO_HTTP_ON_REDIR unless
// INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP is set. With that flag, the page of the plain server
// arrives.
TEST(InternetTls, RedirectDownToHttpNeedsItsFlag) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: WinINet follows a redirect from https down to http whatever "
                  "INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP says";
#endif
  TempDir dir;
  ASSERT_TRUE(MakeSelfSignedCertificate(dir, "localhost"));
  ServerProcess secure({"--tls", dir.file("cert.pem"), dir.file("key.pem")});
  ServerProcess plain;
  ASSERT_TRUE(secure.ok()) << secure.error();
  ASSERT_TRUE(plain.ok()) << plain.error();
  std::string object = "/redirect/302?to=http://127.0.0.1:" + std::to_string(plain.port()) + "/ok/5";
  struct Row {
    DWORD flags;
    DWORD error;
  } rows[] = {{0, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR}, {INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    Request r("localhost", secure.port(), object, INTERNET_FLAG_SECURE | INTERNET_FLAG_KEEP_CONNECTION | row.flags);
    // The secure server's certificate is self-signed, so its CA must be excused for the redirect
    // to be reached at all.
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof security));
    SetLastError(0);
    BOOL sent = r.send();
    if (row.error) {
      EXPECT_FALSE(sent);
      EXPECT_EQ(GetLastError(), row.error);
      continue;
    }
    ASSERT_TRUE(sent) << GetLastError();
    EXPECT_EQ(r.status(), 200);
    std::string body;
    ASSERT_TRUE(r.read(body));
    EXPECT_EQ(body, "01234");
  }
}

// nginx serves files from a temporary root: a whole file, a range from an offset, 416 for a range
// at the size, 404 for a missing file, and a private folder behind Basic login. Successful answers
// must carry a Last-Modified date in GMT.
TEST(InternetNginx, RealServerRangesDatesAndLogin) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine: a Linux nginx started from a Windows test could not be stopped (its process handle can "
                  "be neither waited for nor ended, and nginx does not end with its stdin)";
#endif
  TempDir root;
  ASSERT_TRUE(root.write("files/app.bin", Pattern(0, 5000)));
  ASSERT_TRUE(root.write("private/secret.txt", "inner\n"));
  NginxProcess nginx(root.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  struct Row {
    const char* object;
    const char* headers;
    const char* user;
    int status;
    std::string body;
  } rows[] = {
      {"/files/app.bin", nullptr, nullptr, 200, Pattern(0, 5000)},
      {"/files/app.bin", "Range: bytes=4000-\r\n", nullptr, 206, Pattern(4000, 1000)},
      {"/files/app.bin", "Range: bytes=5000-\r\n", nullptr, 416, ""},
      {"/files/missing.bin", nullptr, nullptr, 404, ""},
      {"/private/secret.txt", nullptr, nullptr, 401, ""},
      {"/private/secret.txt", nullptr, "secret", 200, "inner\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.object) + " " + (row.headers ? row.headers : ""));
    Request r("127.0.0.1", nginx.port(), row.object);
    if (row.headers) {
      ASSERT_TRUE(HttpAddRequestHeaders(r.request, row.headers, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    }
    if (row.user) {
      // The user name is always "user"; the row's user field holds the password.
      ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_USERNAME, "user", 4));
      ASSERT_TRUE(InternetSetOption(r.request, INTERNET_OPTION_PASSWORD, row.user, std::strlen(row.user)));
    }
    ASSERT_TRUE(r.send()) << GetLastError();
    EXPECT_EQ(r.status(), row.status);
    std::string body;
    ASSERT_TRUE(r.read(body));
    if (row.status == 200 || row.status == 206) {
      EXPECT_EQ(body, row.body);
      std::string modified;
      EXPECT_TRUE(r.header(HTTP_QUERY_LAST_MODIFIED, modified));
      EXPECT_NE(modified.find(" GMT"), std::string::npos);
    }
    if (row.status == 401) {
      std::string challenge;
      ASSERT_TRUE(r.header(HTTP_QUERY_WWW_AUTHENTICATE, challenge));
      EXPECT_EQ(challenge, "Basic realm=\"Qorv nginx\"");
    }
  }
}

// An offline session fails the send with ERROR_FILE_NOT_FOUND. The process-wide connected state,
// queried with a null handle, must not show the disconnected-by-user flag.
TEST(InternetOffline, OfflineSessionAnswersNothing) {
  HINTERNET session = InternetOpen("QorvTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_OFFLINE);
  HINTERNET connection = InternetConnect(session, "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequest(connection, "GET", "/", nullptr, nullptr, kAccept, 0, 0);
  SetLastError(0);
  EXPECT_FALSE(HttpSendRequest(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  DWORD state = 0, length = sizeof state;
  ASSERT_TRUE(InternetQueryOption(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &length));
  EXPECT_EQ(state & INTERNET_STATE_DISCONNECTED_BY_USER, 0u);
  InternetCloseHandle(session);
}

}  // namespace
}  // namespace qorv::platform
