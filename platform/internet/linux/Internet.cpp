// The internet client's public calls and its handle registry.
//
// What is where, in this order: the registry of live handles (lookup, the
// lock for one call, registration, the close of a handle and those below
// it); the public calls in the order of Internet.h. The libcurl backend is
// in CurlBackend.cpp (declarations in CurlBackend.h); header parsing, the
// answers of the query calls and the failure helper in InternetHeaders.cpp
// (InternetBackend.h).
#include "platform/internet/Internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/internet/linux/CurlBackend.h"
#include "platform/internet/InternetUrl.h"
#include "platform/messages/Threads.h"

namespace qorv::platform {

using namespace internet;

namespace {

// The registry's own lock, apart from each session's Tree::mutex. Where both are held, the session
// mutex is taken first: Acquire and InternetCloseHandle release this one before locking the
// session, and Register and CloseLocked take it with the session mutex already held.
std::mutex registryMutex;
std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>>& Registry() {
  // Allocated and never freed, so the map is still there during static destruction at process
  // exit.
  static auto* registry = new std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>>();
  return *registry;
}

// Finds the owning pointer for a raw HINTERNET, which serves only as a key. The copy returned
// keeps the handle alive for the caller even if another thread closes and unregisters it
// meanwhile; an unknown or already unregistered value gives nullptr.
std::shared_ptr<InternetHandle> Lookup(HINTERNET handle) {
  std::lock_guard lock(registryMutex);
  auto it = Registry().find(handle);
  if (it == Registry().end()) return nullptr;
  return it->second;
}

// The handle locked for one call, or a failure already recorded.
struct Locked {
  std::shared_ptr<InternetHandle> handle;
  // Declared after handle, so it is destroyed first: the session mutex is unlocked before the last
  // reference to the handle, and with it possibly the Tree that owns the mutex, goes away.
  std::unique_lock<std::recursive_mutex> lock;
  explicit operator bool() const { return handle != nullptr; }
};

// A kind of nullopt accepts any handle. On each failure the last error is set and an empty Locked
// comes back, holding no lock.
Locked Acquire(HINTERNET h, std::optional<Kind> kind) {
  Locked l;
  auto handle = Lookup(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return l;
  }
  // Closed is checked only once this lock is held, so a close finished between the lookup and here
  // is seen. It walks the parents, so a request under a closed connection or session counts as
  // closed. The mutex is recursive because a status callback run under it may call back into the
  // interface on the same thread.
  std::unique_lock lock(handle->tree->mutex);
  if (handle->Closed()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return l;
  }
  if (kind && handle->kind != *kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return l;
  }
  l.handle = std::move(handle);
  l.lock = std::move(lock);
  return l;
}

void CloseLocked(InternetHandle& h) {
  // Children are closed first, depth first. The loop runs over a copy because each child's close
  // erases that child from h.children.
  for (InternetHandle* child : std::vector<InternetHandle*>(h.children)) CloseLocked(*child);
  // Set before the notification, so a callback that passes this handle back in gets
  // ERROR_INVALID_HANDLE from Acquire.
  h.closed = true;
  // Before anything can throw: the connection map must not keep a request
  // that may be freed. A connection that taking an unfinished transfer out
  // closes therefore reports nothing to a handle that is going away.
  if (h.request) ForgetConnections(*h.request);
  Notify(h, {INTERNET_STATUS_HANDLE_CLOSING, StatusEvent::Info::Handle, {}});
  if (h.request) {
    // The transfer leaves the multi handle before its easy handle is cleaned up, as libcurl
    // requires for an easy handle that is still added.
    RemoveFromMulti(h);
    if (h.request->easy) {
      curl_easy_cleanup(h.request->easy);
      h.request->easy = nullptr;
    }
  }
  // Unlinks the handle from the parent's non-owning child list, so a later close of the parent
  // does not visit it.
  if (h.parent) {
    auto& siblings = h.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &h), siblings.end());
  }
  std::lock_guard lock(registryMutex);
  // This drops the registry's reference; the handle lives on only while a Locked or the closer's
  // own pointer still holds it.
  Registry().erase(&h);
}

// The registry takes ownership, and the raw pointer becomes the HINTERNET the caller sees.
HINTERNET Register(std::shared_ptr<InternetHandle> handle) {
  HINTERNET raw = handle.get();
  std::lock_guard lock(registryMutex);
  Registry().emplace(raw, std::move(handle));
  return raw;
}

}  // namespace

HINTERNET InternetOpen(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                       DWORD flags) {
  EnsureCurl();
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto h = std::make_shared<InternetHandle>(Kind::Session);
  // Each session gets its own Tree: a multi handle, a share for cookies and DNS, and the mutex.
  // Every connection and request below the session holds the same Tree.
  h->tree = std::make_shared<Tree>();
  // Only the multi handle is required; without a share, Tree skips the sharing setup and nothing
  // is shared.
  if (!h->tree->multi) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->agent = HeaderSafe(agent);
  h->accessType = accessType;
  // Proxy and bypass are kept only for the explicit proxy type and stay empty otherwise; a null
  // bypass becomes empty.
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    h->proxy = proxy;
    h->bypass = proxyBypass ? proxyBypass : "";
  }
  h->sessionFlags = flags;
  return Register(std::move(h));
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return INTERNET_INVALID_STATUS_CALLBACK;
  INTERNET_STATUS_CALLBACK previous = l.handle->callback;
  // Applies to this handle alone. Connections and requests created later copy their parent's
  // callback at creation, so children that already exist keep the callback they had.
  l.handle->callback = callback;
  return previous;
}

HINTERNET InternetConnect(HINTERNET session, const char* serverName, INTERNET_PORT port, const char* userName,
                          const char* password, DWORD service, DWORD, DWORD_PTR context) {
  Locked l = Acquire(session, Kind::Session);
  if (!l) return nullptr;
  // Only the HTTP service is accepted; the unnamed flags argument is ignored.
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INVALID_OPERATION);
    return nullptr;
  }
  if (!serverName || !*serverName) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto h = std::make_shared<InternetHandle>(Kind::Connection);
  h->tree = l.handle->tree;
  // The parent pointer keeps the session alive as long as this connection lives, even after the
  // session is closed; the parent's children list holds only raw, non-owning pointers.
  h->parent = l.handle;
  h->callback = l.handle->callback;
  h->context = context;
  h->server = serverName;
  h->port = port;
  h->user = userName ? userName : "";
  // User and password are kept as given, null as empty. They are what INTERNET_OPTION_USERNAME and
  // INTERNET_OPTION_PASSWORD report when no such option is set anywhere up the chain.
  h->password = password ? password : "";
  l.handle->children.push_back(h.get());
  // Taken before the move; the registry's reference keeps the handle alive for the notification
  // that follows.
  InternetHandle& ref = *h;
  HINTERNET result = Register(std::move(h));
  Notify(ref, {INTERNET_STATUS_HANDLE_CREATED, StatusEvent::Info::AsyncResult, {}, 0});
  return result;
}

HINTERNET HttpOpenRequest(HINTERNET connection, const char* verb, const char* objectName, const char* version,
                          const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context) {
  Locked l = Acquire(connection, Kind::Connection);
  if (!l) return nullptr;
  auto h = std::make_shared<InternetHandle>(Kind::Request);
  h->tree = l.handle->tree;
  h->parent = l.handle;
  h->callback = l.handle->callback;
  h->context = context;
  h->request = std::make_unique<RequestState>();
  RequestState& r = *h->request;
  r.tree = h->tree.get();
  // A null or empty verb becomes GET. Each character is then tested on its own with IsToken, so
  // one character that IsToken rejects fails the whole call with ERROR_INVALID_PARAMETER.
  r.verb = verb && *verb ? verb : "GET";
  for (char c : r.verb) {
    if (!IsToken(std::string(1, c))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  r.object = objectName ? objectName : "";
  r.version = version ? version : "";
  r.referrer = HeaderSafe(referrer);
  if (acceptTypes) {
    for (const char** t = acceptTypes; *t; ++t) {
      std::string type = HeaderSafe(*t);
      if (type.empty()) continue;
      if (!r.accept.empty()) r.accept += ", ";
      r.accept += type;
    }
  }
  r.flags = flags;
  l.handle->children.push_back(h.get());
  InternetHandle& ref = *h;
  HINTERNET result = Register(std::move(h));
  Notify(ref, {INTERNET_STATUS_HANDLE_CREATED, StatusEvent::Info::AsyncResult, {}, 0});
  return result;
}

BOOL InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD bufferLength) {
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return kFalse;
  Options& o = l.handle->options;
  // Values are stored on this handle only. Queries go through Inherited, which walks up to the
  // session, so an option set on a session holds for every connection and request below it that
  // sets none of its own. Bytes beyond the first DWORD are ignored, and memcpy allows an unaligned
  // buffer.
  auto number = [&](std::optional<DWORD>& field) -> BOOL {
    if (!buffer || bufferLength < sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    DWORD value;
    std::memcpy(&value, buffer, sizeof value);
    field = value;
    return kTrue;
  };
  auto text = [&](std::optional<std::string>& field) -> BOOL {
    field = CopyText(buffer, bufferLength);
    return kTrue;
  };
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return number(o.connectTimeout);
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT: return number(o.sendTimeout);
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: return number(o.receiveTimeout);
    case INTERNET_OPTION_SECURITY_FLAGS: return number(o.securityFlags);
    case INTERNET_OPTION_USERNAME: return text(o.user);
    case INTERNET_OPTION_PASSWORD: return text(o.password);
    case INTERNET_OPTION_PROXY_USERNAME: return text(o.proxyUser);
    case INTERNET_OPTION_PROXY_PASSWORD: return text(o.proxyPassword);
    case INTERNET_OPTION_CONTEXT_VALUE:
      if (!buffer || bufferLength < sizeof(DWORD_PTR)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      // Replaces this handle's context only; children created later still take the context given
      // to their own create call.
      std::memcpy(&l.handle->context, buffer, sizeof(DWORD_PTR));
      return kTrue;
    case INTERNET_OPTION_USER_AGENT:
      // The agent can be set only on a session; queries read it from Session(), whatever the
      // handle.
      if (l.handle->kind != Kind::Session) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      l.handle->agent = HeaderSafe(CopyText(buffer, bufferLength).c_str());
      return kTrue;
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  // Answered before any lookup, so every handle value, null included, gets
  // INTERNET_STATE_CONNECTED.
  if (option == INTERNET_OPTION_CONNECTED_STATE) {
    // Linux keeps no per-user "work offline" switch.
    return ReturnNumber(INTERNET_STATE_CONNECTED, buffer, bufferLength);
  }
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return kFalse;
  InternetHandle& h = *l.handle;
  auto number = [&](std::optional<DWORD> Options::*field, DWORD fallback) {
    return ReturnNumber(h.Inherited(field).value_or(fallback), buffer, bufferLength);
  };
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return number(&Options::connectTimeout, kDefaultConnectTimeout);
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT: return number(&Options::sendTimeout, kDefaultReceiveTimeout);
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: return number(&Options::receiveTimeout, kDefaultReceiveTimeout);
    case INTERNET_OPTION_SECURITY_FLAGS: {
      DWORD flags = h.Inherited(&Options::securityFlags).value_or(0);
      // SECURITY_FLAG_SECURE is added for a request opened with INTERNET_FLAG_SECURE, on top of
      // any flags set through the options.
      if (h.request && (h.request->flags & INTERNET_FLAG_SECURE)) flags |= SECURITY_FLAG_SECURE;
      return ReturnNumber(flags, buffer, bufferLength);
    }
    case INTERNET_OPTION_HANDLE_TYPE:
      return ReturnNumber(h.kind == Kind::Session      ? INTERNET_HANDLE_TYPE_INTERNET
                          : h.kind == Kind::Connection ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                       : INTERNET_HANDLE_TYPE_HTTP_REQUEST,
                          buffer, bufferLength);
    case INTERNET_OPTION_REQUEST_FLAGS:
      if (!h.request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      return ReturnNumber(h.request->flags, buffer, bufferLength);
    case INTERNET_OPTION_USERNAME: {
      const InternetHandle* c = h.Connection();
      // An option set anywhere up the chain wins; otherwise the connection's InternetConnect user.
      // A session has no connection, so it reports an empty name.
      return ReturnText(h.Inherited(&Options::user).value_or(c ? c->user : ""), buffer, bufferLength);
    }
    case INTERNET_OPTION_PASSWORD: {
      const InternetHandle* c = h.Connection();
      return ReturnText(h.Inherited(&Options::password).value_or(c ? c->password : ""), buffer, bufferLength);
    }
    case INTERNET_OPTION_PROXY_USERNAME:
      return ReturnText(h.Inherited(&Options::proxyUser).value_or(""), buffer, bufferLength);
    case INTERNET_OPTION_PROXY_PASSWORD:
      return ReturnText(h.Inherited(&Options::proxyPassword).value_or(""), buffer, bufferLength);
    case INTERNET_OPTION_USER_AGENT: return ReturnText(h.Session()->agent, buffer, bufferLength);
    case INTERNET_OPTION_URL: {
      if (!h.request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      char* effective = nullptr;
      if (h.request->easy) curl_easy_getinfo(h.request->easy, CURLINFO_EFFECTIVE_URL, &effective);
      // After a transfer, this is the URL libcurl last used, after any redirects; without an easy
      // handle it falls back to the request's own url.
      return ReturnText(effective ? effective : h.request->url, buffer, bufferLength);
    }
    case INTERNET_OPTION_PARENT_HANDLE: {
      if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
      if (!buffer || *bufferLength < sizeof(HINTERNET)) {
        *bufferLength = sizeof(HINTERNET);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      // The parent's raw pointer, which is null for a session. When the buffer is too small, the
      // size needed is written back with ERROR_INSUFFICIENT_BUFFER.
      HINTERNET parent = h.parent.get();
      std::memcpy(buffer, &parent, sizeof parent);
      *bufferLength = sizeof parent;
      return kTrue;
    }
    case INTERNET_OPTION_CONTEXT_VALUE: {
      if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
      if (!buffer || *bufferLength < sizeof(DWORD_PTR)) {
        *bufferLength = sizeof(DWORD_PTR);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &h.context, sizeof(DWORD_PTR));
      *bufferLength = sizeof(DWORD_PTR);
      return kTrue;
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL InternetGoOnline(const char*, void*, DWORD) { return kTrue; }

BOOL HttpAddRequestHeaders(HINTERNET request, const char* headers, DWORD headersLength, DWORD modifiers) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  std::string_view text =
      headersLength == static_cast<DWORD>(-1) ? std::string_view(headers) : std::string_view(headers, headersLength);
  HeaderList lines;
  // All lines are parsed before anything changes, so a parse failure leaves the list as it was. An
  // ADD_IF_NEW failure further down stops midway, however, and the lines handled before it stay
  // applied.
  if (!ParseHeaderLines(text, lines)) return Fail(ERROR_HTTP_INVALID_HEADER);
  HeaderList& added = l.handle->request->added;
  for (auto& line : lines) {
    auto same = [&](const std::pair<std::string, std::string>& x) { return EqualNoCase(x.first, line.first); };
    bool exists = std::any_of(added.begin(), added.end(), same);
    // Names match without regard to case. With X-A: 1 kept, replacing with X-A: 2 removes every
    // X-A and adds X-A: 2; replacing with X-B: 3 when no X-B is kept and ADD is not set does
    // nothing; an empty value removes every X-A and adds nothing.
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      if (!exists && !(modifiers & HTTP_ADDREQ_FLAG_ADD) && !line.second.empty()) {
        // Replace alone changes only what is there.
        continue;
      }
      added.erase(std::remove_if(added.begin(), added.end(), same), added.end());
      if (!line.second.empty()) added.push_back(line);
    } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (exists) return Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS);
      added.push_back(line);
    } else if (modifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      auto it = std::find_if(added.begin(), added.end(), same);
      if (it == added.end()) {
        added.push_back(line);
      } else {
        // Appends to the first entry of that name only: Accept: a followed by Accept: b with
        // COALESCE_WITH_COMMA gives Accept: a, b.
        it->second += (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
        it->second += line.second;
      }
    } else {
      // With no modifier, the line is appended even when that name is already kept, so a name can
      // go out twice.
      added.push_back(line);
    }
  }
  return kTrue;
}

BOOL HttpSendRequest(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                     DWORD optionalLength) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  std::optional<std::string> body;
  // A null optional pointer or a zero length means no body. The bytes are copied once, so both
  // sends carry the same body.
  if (optional && optionalLength) body.emplace(static_cast<const char*>(optional), optionalLength);
  if (!StartSend(*l.handle, headers, headersLength, body ? &*body : nullptr, false, 0)) return kFalse;
  if (!FinishSend(*l.handle)) return kFalse;
  // Until the request's own origin has asked, a send goes without the
  // server credentials; that origin's 401 is answered with them by a
  // second send, as the original client answers a challenge itself.
  if (!CredentialsAnswerChallenge(*l.handle)) return kTrue;
  // The second send is the last one: its outcome is the call's outcome, so a request makes at most
  // two sends.
  if (!StartSend(*l.handle, headers, headersLength, body ? &*body : nullptr, false, 0)) return kFalse;
  return FinishSend(*l.handle);
}

BOOL HttpSendRequestEx(HINTERNET request, INTERNET_BUFFERS* buffersIn, INTERNET_BUFFERS*, DWORD, DWORD_PTR) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  const char* headers = buffersIn ? buffersIn->lpcszHeader : nullptr;
  DWORD headersLength = buffersIn ? buffersIn->dwHeadersLength : 0;
  // A header length of 0 with headers given means the text ends at its NUL.
  if (headers && headersLength == 0) headersLength = static_cast<DWORD>(std::strlen(headers));
  std::uint64_t total = buffersIn ? buffersIn->dwBufferTotal : 0;
  if (!StartSend(*l.handle, headers, headersLength, nullptr, true, total)) return kFalse;
  RequestState& r = *l.handle->request;
  // Drives only until the connection is made, so a failure to connect is reported here and not by
  // the first write.
  if (!Drive(*l.handle, Waiting::Connected)) return kFalse;
  // The transfer ended before any final answer arrived. The error comes from libcurl's code, or is
  // ERROR_HTTP_INVALID_SERVER_RESPONSE when ErrorFromCurl maps the code to 0; libcurl's error text
  // becomes the last response info.
  if (r.done && !r.headersFinal) {
    lastResponseInfo = r.errorBuffer;
    DWORD error = ErrorFromCurl(r.easy, r.result);
    RemoveFromMulti(*l.handle);
    return Fail(error ? error : ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  return kTrue;
}

BOOL InternetWriteFile(HINTERNET request, const void* buffer, DWORD numberOfBytesToWrite,
                       DWORD* numberOfBytesWritten) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!numberOfBytesWritten || (!buffer && numberOfBytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  *numberOfBytesWritten = 0;
  RequestState& r = *l.handle->request;
  if (!r.uploading || !r.inMulti) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // What the declared total still allows: with a total of 1000, 600 taken by libcurl, and 300
  // buffered of which 100 are already consumed, room is 1000 - 600 - 200 = 200. A write of 500
  // bytes then stores 200 and reports 200 written.
  std::uint64_t room = r.uploadTotal - r.uploadTaken - (r.uploadBuffer.size() - r.uploadPos);
  DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(numberOfBytesToWrite, room));
  // Once the declared total is reached, a write succeeds and reports 0 bytes written.
  if (n == 0) return kTrue;
  r.uploadBuffer.append(static_cast<const char*>(buffer), n);
  // New bytes are there, so a transfer paused for lack of upload data goes on.
  if (r.uploadPaused) {
    r.uploadPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  if (!Drive(*l.handle, Waiting::UploadTaken)) return kFalse;
  // Only a transfer that failed is reported here; one that ended without error is left for
  // HttpEndRequest to finish.
  if (r.done && !r.headersFinal && r.result != CURLE_OK) {
    lastResponseInfo = r.errorBuffer;
    return Fail(ErrorFromCurl(r.easy, r.result));
  }
  *numberOfBytesWritten = n;
  return kTrue;
}

BOOL HttpEndRequest(HINTERNET request, INTERNET_BUFFERS*, DWORD, DWORD_PTR) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  RequestState& r = *l.handle->request;
  // Also accepted once the transfer is done, since it can end while the writes are still going on.
  if (!r.uploading || (!r.inMulti && !r.done)) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Resumes a transfer paused for upload data, so that it can go on to the answer that FinishSend
  // waits for.
  if (r.uploadPaused) {
    r.uploadPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  return FinishSend(*l.handle);
}

BOOL HttpQueryInfo(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  RequestState& r = *l.handle->request;
  DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
  DWORD modifiers = infoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
  bool ofRequest = modifiers & HTTP_QUERY_FLAG_REQUEST_HEADERS;
  if (modifiers & HTTP_QUERY_FLAG_SYSTEMTIME) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  // Request headers are read from the head last sent, and response headers from the final answer.
  // Either one must exist first.
  if (ofRequest ? r.requestHead.empty() : !r.sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  Response source = ofRequest ? ParseRequestHead(r.requestHead) : r.final;

  std::string value;
  bool isHeader = false;
  DWORD wanted = index ? *index : 0;
  std::string name;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      if (ofRequest) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
      value = std::to_string(source.status);
      break;
    case HTTP_QUERY_STATUS_TEXT:
      if (ofRequest) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
      value = source.statusText;
      break;
    case HTTP_QUERY_VERSION:
      if (ofRequest) {
        // Here the status line is the request line, so for GET /a HTTP/1.1 the text after its last
        // space gives HTTP/1.1.
        std::size_t sp = source.statusLine.rfind(' ');
        value = sp == std::string::npos ? std::string() : source.statusLine.substr(sp + 1);
      } else {
        value = source.version;
      }
      break;
    case HTTP_QUERY_REQUEST_METHOD:
      value = r.verb;
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      value = source.statusLine + "\r\n";
      for (auto& h : source.headers) value += h.first + ": " + h.second + "\r\n";
      value += "\r\n";
      break;
    case HTTP_QUERY_RAW_HEADERS:
      value = source.statusLine;
      value.push_back('\0');
      for (auto& h : source.headers) {
        value += h.first + ": " + h.second;
        value.push_back('\0');
      }
      break;
    case HTTP_QUERY_CUSTOM:
      // For a custom query the buffer carries the header name in and the value out.
      if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
      name = CopyText(buffer, *bufferLength);
      isHeader = true;
      break;
    default:
      if (const char* n = HeaderNameOf(level)) {
        name = n;
        isHeader = true;
      } else {
        return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
      }
  }
  if (isHeader) {
    DWORD seen = 0;
    bool found = false;
    for (auto& h : source.headers) {
      if (!EqualNoCase(h.first, name)) continue;
      // The index picks the nth header of that name, counted without regard to case. With two
      // Set-Cookie headers, an index of 1 returns the second and is moved on to 2, and the next
      // call fails with ERROR_HTTP_HEADER_NOT_FOUND, which ends a loop over them.
      if (seen++ == wanted) {
        value = h.second;
        found = true;
        break;
      }
    }
    if (!found) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  BOOL ok;
  if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
    DWORD number = 0;
    // Only leading decimal digits count: 123abc gives 123, and a value with no leading digit gives
    // 0.
    for (char c : value) {
      if (c < '0' || c > '9') break;
      number = number * 10 + static_cast<DWORD>(c - '0');
    }
    ok = ReturnNumber(number, buffer, bufferLength);
  } else {
    ok = ReturnText(value, buffer, bufferLength);
  }
  if (ok && isHeader && index) *index = wanted + 1;
  return ok;
}

BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!numberOfBytesRead || (!buffer && numberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  *numberOfBytesRead = 0;
  InternetHandle& h = *l.handle;
  RequestState& r = *h.request;
  if (!r.sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (numberOfBytesToRead == 0) return kTrue;
  // With nothing buffered, a transfer paused for a full buffer must go on before Drive, which
  // would otherwise wait on a transfer that cannot move.
  if (r.Buffered() == 0 && r.paused) {
    r.paused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  if (r.Buffered() > 0 && r.events.empty()) {
    // Bytes received already are handed out without a round of the
    // transfer, when no status report waits to go first: a reader taking
    // small blocks would otherwise pay for one per block. The transfer goes
    // on once the buffer is drained.
    if (h.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    KillCheckpoint();
  } else if (!Drive(h, Waiting::Body)) {
    return kFalse;
  }
  std::size_t n = std::min<std::size_t>(numberOfBytesToRead, r.Buffered());
  if (n > 0) {
    std::memcpy(buffer, r.buffer.data() + r.bufferPos, n);
    r.bufferPos += n;
    // A drained buffer is reset, so it does not keep growing over a long body.
    if (r.bufferPos == r.buffer.size()) {
      r.buffer.clear();
      r.bufferPos = 0;
    }
    // Resumes only below half of kMaxBuffered, which is 4 × 256 KiB = 1 MiB, so below 512 KiB.
    // This gap keeps a reader of small blocks from resuming and pausing the transfer on every
    // read.
    if (r.paused && r.Buffered() < kMaxBuffered / 2) {
      r.paused = false;
      curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
    *numberOfBytesRead = static_cast<DWORD>(n);
    return kTrue;
  }
  // The body has ended: completely, or broken off.
  RemoveFromMulti(h);
  if (r.result == CURLE_OK) return kTrue;
  // libcurl's detailed error text is used when there is any, or else the generic text for the
  // code.
  lastResponseInfo = r.errorBuffer[0] ? r.errorBuffer : curl_easy_strerror(r.result);
  DWORD error = ErrorFromCurl(r.easy, r.result);
  // A body broken off after the headers were received is reported as a reset connection.
  if (error == ERROR_HTTP_INVALID_SERVER_RESPONSE) error = ERROR_INTERNET_CONNECTION_RESET;
  return Fail(error);
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto h = Lookup(handle);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  // Mark first and wake the session, so that a call blocked on this handle
  // in another thread lets go of the lock.
  bool wasClosed = h->closed.exchange(true);
  if (wasClosed) return Fail(ERROR_INVALID_HANDLE);
  curl_multi_wakeup(h->tree->multi);
  std::lock_guard lock(h->tree->mutex);
  // The pointer from Lookup keeps the handle alive through CloseLocked, although the registry lets
  // it go. The lock, declared after that pointer, is released first.
  CloseLocked(*h);
  return kTrue;
}

BOOL InternetGetLastResponseInfo(DWORD* error, char* buffer, DWORD* bufferLength) {
  // The error code is always 0; only the text is reported.
  if (error) *error = 0;
  return ReturnText(lastResponseInfo, buffer, bufferLength);
}

}  // namespace qorv::platform
