// URL and status-line text helpers of the internet area, shared by its
// sources and its tests.
//
// Pure functions on byte strings; any thread. They never fail by exception:
// a text that is not a URL comes back as a failed split.
#pragma once

#include <string>
#include <string_view>

namespace qorv::platform::internet {

struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;  // 0: none given
  std::string user;
  std::string password;
  std::string path;   // up to "?" or "#"
  std::string extra;  // "?" or "#" and the rest
};

// Splits Url into its parts, undecoded. False when there is no scheme.
bool SplitUrl(std::string_view url, UrlParts& parts);

// Whether two URLs have one origin: the same scheme and host (case
// ignored) and the same port, a missing one counting as the scheme's
// default (80 for http, 443 for https). False when either does not split.
bool SameOrigin(std::string_view a, std::string_view b);

// %xx escapes replaced by their bytes; a "%" without two hex digits stays.
std::string DecodeEscapes(std::string_view text);

// The request target as it may travel in a request line: bytes that are not
// allowed there are %-escaped, escapes already present are kept.
std::string EncodeRequestTarget(std::string_view target);

// Whether Host is named by a bypass list of the original system's form
// ("127.0.0.1;*.example.com;<local>", entries separated by ';', ',' or
// blanks, '*' matching any run of characters, case ignored).
bool HostInBypassList(std::string_view host, std::string_view bypassList);

// The proxy of a proxy text for Scheme ("http" or "https"): the entry
// "scheme=host:port" for that scheme, else the first entry without "=";
// empty when there is none.
std::string ProxyForScheme(std::string_view proxyText, std::string_view scheme);

// A response's first line: "HTTP/1.1 200 OK".
struct StatusLine {
  std::string version;
  int status = 0;
  std::string text;
};

// The parts of a status line. The code is the run of digits after the
// first blank; a line without one, or with more than three digits, has
// status 0, which no caller takes for a real answer.
StatusLine SplitStatusLine(std::string_view line);

}  // namespace qorv::platform::internet
