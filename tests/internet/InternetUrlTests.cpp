// URL splitting and the request-target, bypass and proxy-text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/internet/Internet.h"
#include "platform/internet/InternetUrl.h"

namespace qorv::platform {
namespace {

struct Cracked {
  BOOL ok;
  std::string scheme, host, user, password, path, extra;
  int nScheme;
  int port;
};

Cracked Crack(const std::string& url, DWORD flags) {
  char scheme[33], host[257], user[129], password[129], path[2049], extra[2049];
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.lpszScheme = scheme;
  c.dwSchemeLength = sizeof scheme;
  c.lpszHostName = host;
  c.dwHostNameLength = sizeof host;
  c.lpszUserName = user;
  c.dwUserNameLength = sizeof user;
  c.lpszPassword = password;
  c.dwPasswordLength = sizeof password;
  c.lpszUrlPath = path;
  c.dwUrlPathLength = sizeof path;
  c.lpszExtraInfo = extra;
  c.dwExtraInfoLength = sizeof extra;
  Cracked r{};
  r.ok = InternetCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), flags, &c);
  if (r.ok) {
    r = {r.ok, scheme, host, user, password, path, extra, c.nScheme, c.nPort};
  }
  return r;
}

TEST(InternetCrackUrl, SplitsAndDecodesTheParts) {
  struct Row {
    const char* url;
    DWORD flags;
    Cracked expected;
  } rows[] = {
      {"http://portal.example/a/b.inf?x=1", ICU_ESCAPE,
       {1, "http", "portal.example", "", "", "/a/b.inf", "?x=1", INTERNET_SCHEME_HTTP, 80}},
      {"https://u%40x:p%3Aw@h.example:8443/p%20q?a%20b#f", ICU_ESCAPE,
       {1, "https", "h.example", "u@x", "p:w", "/p q", "?a b#f", INTERNET_SCHEME_HTTPS, 8443}},
      {"https://h.example/p%20q", 0, {1, "https", "h.example", "", "", "/p%20q", "", INTERNET_SCHEME_HTTPS, 443}},
      {"http://h.example", ICU_ESCAPE, {1, "http", "h.example", "", "", "", "", INTERNET_SCHEME_HTTP, 80}},
      {"http://[::1]:8080/x", 0, {1, "http", "::1", "", "", "/x", "", INTERNET_SCHEME_HTTP, 8080}},
      {"file:///tmp/some%20file.txt", ICU_ESCAPE,
       {1, "file", "", "", "", "/tmp/some file.txt", "", INTERNET_SCHEME_FILE, 0}},
      {"ftp://h/f", 0, {1, "ftp", "h", "", "", "/f", "", INTERNET_SCHEME_FTP, 21}},
      {"http://h:99999/", 0, {0, "", "", "", "", "", "", 0, 0}},
      {"no scheme here", 0, {0, "", "", "", "", "", "", 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Cracked got = Crack(row.url, row.flags);
    ASSERT_EQ(got.ok != 0, row.expected.ok != 0);
    if (!got.ok) continue;
    EXPECT_EQ(got.scheme, row.expected.scheme);
    EXPECT_EQ(got.host, row.expected.host);
    EXPECT_EQ(got.user, row.expected.user);
    EXPECT_EQ(got.password, row.expected.password);
    EXPECT_EQ(got.path, row.expected.path);
    EXPECT_EQ(got.extra, row.expected.extra);
    EXPECT_EQ(got.nScheme, row.expected.nScheme);
    EXPECT_EQ(got.port, row.expected.port);
  }
}

TEST(InternetCrackUrl, TooSmallBufferFailsAndLeavesTheRecord) {
  char host[4] = "xyz";
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.lpszHostName = host;
  c.dwHostNameLength = sizeof host;
  SetLastError(0);
  EXPECT_FALSE(InternetCrackUrl("http://longhost/", 0, 0, &c));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(host, "xyz");
  EXPECT_EQ(c.dwHostNameLength, sizeof host);
}

TEST(InternetCrackUrl, PointersIntoTheTextWhenNoBuffersAreGiven) {
  const char* url = "http://user@host.example:81/path/file?q";
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwHostNameLength = 1;
  c.dwUrlPathLength = 1;
  c.dwUserNameLength = 1;
  ASSERT_TRUE(InternetCrackUrl(url, 0, 0, &c));
  EXPECT_EQ(std::string(c.lpszHostName, c.dwHostNameLength), "host.example");
  EXPECT_EQ(std::string(c.lpszUrlPath, c.dwUrlPathLength), "/path/file");
  EXPECT_EQ(std::string(c.lpszUserName, c.dwUserNameLength), "user");
  EXPECT_EQ(c.lpszHostName, url + 12);
}

TEST(InternetUrl, RequestTargetIsEscapedWhereItMustBe) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/a b?c d", "/a%20b?c%20d"},
      {"/x%20y?k=v&w=/z", "/x%20y?k=v&w=/z"},
      {"/100%", "/100%25"},
      {"/a%zz", "/a%25zz"},
      {"/a#b", "/a%23b"},
      {"/\xC3\xBC", "/%C3%BC"},
      {"/q?\"<>\\^`{|}", "/q?%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/ctl\r\n", "/ctl%0D%0A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(internet::EncodeRequestTarget(row.in), row.out);
  }
}

TEST(InternetUrl, BypassListMatching) {
  struct Row {
    const char* host;
    const char* list;
    bool bypass;
  } rows[] = {
      {"127.0.0.1", "127.0.0.1;", true},
      {"127.0.0.2", "127.0.0.1;", false},
      {"www.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"WWW.Example.COM", "*.example.com", true},
      {"intranet", "<local>", true},
      {"intranet.corp", "<local>", false},
      {"10.1.2.3", "192.168.*; 10.*", true},
      {"anything", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " in " + row.list);
    EXPECT_EQ(internet::HostInBypassList(row.host, row.list), row.bypass);
  }
}

TEST(InternetUrl, ProxyTextPerScheme) {
  struct Row {
    const char* text;
    const char* scheme;
    const char* proxy;
  } rows[] = {
      {"proxy:8080", "http", "proxy:8080"},
      {"proxy:8080", "https", "proxy:8080"},
      {"http=p1:1 https=p2:2", "https", "p2:2"},
      {"http=p1:1;https=p2:2", "http", "p1:1"},
      {"ftp=p3:3", "http", ""},
      {"HTTP=p1:1 fallback:9", "http", "p1:1"},
      {"ftp=p3:3 fallback:9", "https", "fallback:9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " for " + row.scheme);
    EXPECT_EQ(internet::ProxyForScheme(row.text, row.scheme), row.proxy);
  }
}

}  // namespace
}  // namespace qorv::platform

namespace qorv::platform::internet {
namespace {

TEST(StatusLine, CodeIsThreeDigitsAtMost) {
  struct Row {
    const char* line;
    int status;
    const char* version;
    const char* text;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK", 200, "HTTP/1.1", "OK"},
      {"HTTP/1.0 404 Not Found", 404, "HTTP/1.0", "Not Found"},
      {"HTTP/1.1 204", 204, "HTTP/1.1", ""},
      {"HTTP/1.1 7000000000 Big", 0, "HTTP/1.1", "Big"},
      {"HTTP/1.1 99999999999999999999999", 0, "HTTP/1.1", ""},
      {"HTTP/1.1 2000 Four", 0, "HTTP/1.1", "Four"},
      {"HTTP/1.1", 0, "HTTP/1.1", ""},
      {"HTTP/1.1 abc", 0, "HTTP/1.1", "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const StatusLine parsed = SplitStatusLine(row.line);
    EXPECT_EQ(parsed.status, row.status);
    EXPECT_EQ(parsed.version, row.version);
    EXPECT_EQ(parsed.text, row.text);
  }
}

TEST(InternetUrl, SameOriginIsSchemeHostAndPort) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"http://host/a", "http://HOST:80/b?x", true},
      {"https://host/a", "https://host:443/", true},
      {"http://host/a", "https://host/a", false},
      {"http://host:8080/a", "http://host:8081/a", false},
      {"http://host/a", "http://other/a", false},
      {"http://user:pw@host/a", "http://host/b", true},
      {"no scheme", "http://host/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " " + row.b);
    EXPECT_EQ(SameOrigin(row.a, row.b), row.same);
  }
}

}  // namespace
}  // namespace qorv::platform::internet
