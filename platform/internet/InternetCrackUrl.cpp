// InternetCrackUrl: the layer's own split of a URL, the same on every
// system (the one of Wine's WinINet decodes, brackets and converts paths
// differently), on the shared URL helpers.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/internet/Internet.h"
#include "platform/internet/InternetBackend.h"
#include "platform/internet/InternetUrl.h"

namespace qorv::platform {

using namespace internet;

BOOL InternetCrackUrl(const char* url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components) {
  if (!url || !components) return Fail(ERROR_INVALID_PARAMETER);
  std::string_view text = urlLength ? std::string_view(url, urlLength) : std::string_view(url);
  internet::UrlParts parts;
  if (!internet::SplitUrl(text, parts)) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  bool decode = flags & (ICU_DECODE | ICU_ESCAPE);
  int scheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT defaultPort = 0;
  if (EqualNoCase(parts.scheme, "http")) {
    scheme = INTERNET_SCHEME_HTTP;
    defaultPort = INTERNET_DEFAULT_HTTP_PORT;
  } else if (EqualNoCase(parts.scheme, "https")) {
    scheme = INTERNET_SCHEME_HTTPS;
    defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
  } else if (EqualNoCase(parts.scheme, "ftp")) {
    scheme = INTERNET_SCHEME_FTP;
    defaultPort = 21;
  } else if (EqualNoCase(parts.scheme, "file")) {
    scheme = INTERNET_SCHEME_FILE;
  }
  struct Part {
    char*& pointer;
    DWORD& length;
    std::string value;
    bool decodable;
    std::size_t offset;
  };
  // Where each part starts in the text, found in the order the parts are
  // written, for the callers that ask for pointers into the URL.
  std::size_t cursor = 0;
  auto offsetOf = [&](const std::string& value) {
    std::size_t at = value.empty() ? std::string_view::npos : text.find(value, cursor);
    if (at != std::string_view::npos) cursor = at + value.size();
    return at;
  };
  std::size_t schemeAt = offsetOf(parts.scheme);
  std::size_t userAt = offsetOf(parts.user);
  std::size_t passwordAt = offsetOf(parts.password);
  std::size_t hostAt = offsetOf(parts.host);
  std::size_t pathAt = offsetOf(parts.path);
  std::size_t extraAt = offsetOf(parts.extra);
  Part fields[] = {
      {components->lpszScheme, components->dwSchemeLength, parts.scheme, false, schemeAt},
      {components->lpszHostName, components->dwHostNameLength, parts.host, false, hostAt},
      {components->lpszUserName, components->dwUserNameLength, parts.user, true, userAt},
      {components->lpszPassword, components->dwPasswordLength, parts.password, true, passwordAt},
      {components->lpszUrlPath, components->dwUrlPathLength, parts.path, true, pathAt},
      {components->lpszExtraInfo, components->dwExtraInfoLength, parts.extra, true, extraAt},
  };
  // Check every buffer before writing any, so that a failure leaves the
  // caller's record as it was.
  for (auto& f : fields) {
    if (f.length == 0) continue;
    if (f.pointer) {
      std::string v = decode && f.decodable ? internet::DecodeEscapes(f.value) : f.value;
      if (f.length < v.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
    } else if (decode && f.decodable) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  for (auto& f : fields) {
    if (f.length == 0) continue;
    if (f.pointer) {
      std::string v = decode && f.decodable ? internet::DecodeEscapes(f.value) : f.value;
      std::memcpy(f.pointer, v.data(), v.size());
      f.pointer[v.size()] = 0;
      f.length = static_cast<DWORD>(v.size());
    } else {
      f.pointer = f.offset == std::string_view::npos ? nullptr : const_cast<char*>(url + f.offset);
      f.length = static_cast<DWORD>(f.value.size());
    }
  }
  components->nScheme = scheme;
  components->nPort = parts.port ? static_cast<INTERNET_PORT>(parts.port) : defaultPort;
  return kTrue;
}

}  // namespace qorv::platform
