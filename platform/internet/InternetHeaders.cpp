// Header parsing and the answers of the query calls.
//
// What is where: the compare of header names, header-safe texts, trimming
// and tokens; header lines as a caller gives them; the texts a caller passes
// in and the answers in the caller's buffers (texts, numbers); the header
// names of the query levels; the request head as it went out, for the
// queries of the request's own headers.
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/internet/InternetBackend.h"

namespace qorv::platform::internet {

// Each thread has its own copy, so one thread's failure text never replaces another's.
thread_local std::string lastResponseInfo;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return kFalse;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Different lengths never match, so the loop is skipped. Bytes go through unsigned char because
  // std::tolower is undefined for negative values.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string HeaderSafe(const char* text) {
  // A null text gives an empty string. Other bytes are copied in order, so "a", CR, LF, "X: y"
  // becomes "aX: y".
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\r' && *p != '\n') out.push_back(*p);
  }
  return out;
}

std::string Trim(std::string_view s) {
  // Only space and tab go at the start, but CR and LF also go at the end, so a line still holding
  // its break trims to its text.
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // The range test runs first and catches zero, controls, space, DEL and non-ASCII bytes; this
    // also keeps a zero byte from strchr, where it would match the terminator.
    if (u <= 0x20 || u >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

bool ParseHeaderLines(std::string_view text, HeaderList& out) {
  // Pairs are appended as lines pass, so after a false answer out still holds the pairs before the
  // bad line. Blank lines are skipped.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name = Trim(line.substr(0, colon));
    if (!IsToken(name)) return false;
    std::string value = Trim(line.substr(colon + 1));
    // The line's own CR and trailing blanks are already gone, so a CR still inside the value
    // refuses the whole text.
    if (value.find('\r') != std::string::npos) return false;
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

std::string CopyText(const void* buffer, DWORD length) {
  const char* text = static_cast<const char*>(buffer);
  if (!text) return {};
  // Exactly length bytes are read, then cut at the first zero: 8 bytes holding "abc" and zeros
  // give "abc".
  std::string s(text, length);
  std::size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  return s;
}

BOOL ReturnText(const std::string& text, void* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  // The needed size counts the terminator, but success reports the length without it: for "abc", a
  // 3-byte buffer fails with length 4, and a 4-byte one gets abc, a zero and length 3.
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = 0;
  *length = static_cast<DWORD>(text.size());
  return kTrue;
}

BOOL ReturnNumber(DWORD value, void* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (!buffer || *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof value;
  return kTrue;
}

const char* HeaderNameOf(DWORD level) {
  static const char* const names[] = {
      "MIME-Version", "Content-Type", "Content-Transfer-Encoding", "Content-ID", "Content-Description",
      "Content-Length", "Content-Language", "Allow", "Public", "Date", "Expires", "Last-Modified",
      "Message-ID", "URI", "Derived-From", "Cost", "Link", "Pragma", nullptr, nullptr, nullptr, nullptr,
      nullptr, "Connection", "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language",
      "Authorization", "Content-Encoding", "Forwarded", "From", "If-Modified-Since", "Location",
      "Orig-URI", "Referer", "Retry-After", "Server", "Title", "User-Agent", "WWW-Authenticate",
      "Proxy-Authenticate", "Accept-Ranges", "Set-Cookie", "Cookie", nullptr, "Refresh",
      "Content-Disposition", "Age", "Cache-Control", "Content-Base", "Content-Location", "Content-MD5",
      "Content-Range", "ETag", "Host", "If-Match", "If-None-Match", "If-Range", "If-Unmodified-Since",
      "Max-Forwards", "Proxy-Authorization", "Range", "Transfer-Encoding", "Upgrade", "Vary", "Via",
      "Warning", "Expect", "Proxy-Connection", "Unless-Modified-Since"};
  // The level indexes the table directly; a null entry or a level past its end gives null.
  return level < std::size(names) ? names[level] : nullptr;
}

Response ParseRequestHead(const std::string& head) {
  Response req;
  std::string_view text(head);
  // The first CR LF ends the request line, which is stored as the status line with version, status
  // and text left empty. Headers are kept only when every later line parses, so a bad line leaves
  // none.
  std::size_t end = text.find("\r\n");
  req.statusLine = std::string(text.substr(0, end));
  if (end != std::string_view::npos) {
    HeaderList headers;
    if (ParseHeaderLines(text.substr(end + 2), headers)) req.headers = std::move(headers);
  }
  return req;
}

}  // namespace qorv::platform::internet
