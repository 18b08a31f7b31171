// Shared pieces of the internet area's sources; not for use outside the area.
//
// What every backend needs: header parsing and the answers of the query
// calls (InternetHeaders.cpp), the bookkeeping of options, status reports
// as a backend queues them, and the failure helper. The Linux backend's own
// declarations are in linux/CurlBackend.h, the Windows backend keeps its
// own inside win32/Internet.cpp.
//
// Pure helpers; any thread. Failures follow Internet.h: FALSE or an error
// code, and the calling thread's last error; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/internet/Internet.h"

namespace qorv::platform::internet {

constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

enum class Kind { Session, Connection, Request };

constexpr DWORD kDefaultConnectTimeout = 60000;
constexpr DWORD kDefaultReceiveTimeout = 30000;

// The network library's text for the calling thread's last failure.
extern thread_local std::string lastResponseInfo;

// Case folded by the C library under the process's locale, which the UI
// toolkit sets from the environment at start. SameText folds ASCII only and
// answers differently under some locales (a Turkish one leaves 'I' as it
// is), so the area keeps its own compare.
bool EqualNoCase(std::string_view a, std::string_view b);

// Texts that end up in a header line lose CR and LF, so that no caller's
// value can start a header of its own.
std::string HeaderSafe(const char* text);
std::string Trim(std::string_view s);
bool IsToken(std::string_view name);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header lines separated by CR LF (or LF); false on a line that is no header.
bool ParseHeaderLines(std::string_view text, HeaderList& out);

struct Response {
  std::string statusLine;
  std::string version;
  int status = 0;
  std::string statusText;
  HeaderList headers;
  bool HasHeader(std::string_view name) const {
    for (auto& h : headers) {
      if (EqualNoCase(h.first, name)) return true;
    }
    return false;
  }
  const std::string* Header(std::string_view name) const {
    for (auto& h : headers) {
      if (EqualNoCase(h.first, name)) return &h.second;
    }
    return nullptr;
  }
};

// The request line and headers as they went out, in the shape of a response
// (the request line stands as the status line).
Response ParseRequestHead(const std::string& head);
// The header name of an HTTP_QUERY_* level; null for the levels that name
// no header.
const char* HeaderNameOf(DWORD level);

// A text option's value as the caller gave it: up to the first zero byte.
std::string CopyText(const void* buffer, DWORD length);
// Answers in the caller's buffer, with the buffer rules of Internet.h.
BOOL ReturnText(const std::string& text, void* buffer, DWORD* length);
BOOL ReturnNumber(DWORD value, void* buffer, DWORD* length);

struct StatusEvent {
  enum class Info { None, Text, Number, Handle, AsyncResult };
  DWORD code;
  Info info;
  std::string text;
  DWORD number = 0;
};

struct Options {
  std::optional<DWORD> connectTimeout, sendTimeout, receiveTimeout, securityFlags;
  std::optional<std::string> user, password, proxyUser, proxyPassword;
};

// Records Error as the calling thread's last error; FALSE.
BOOL Fail(DWORD error);

}  // namespace qorv::platform::internet
