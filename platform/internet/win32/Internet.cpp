// The internet client on Windows: the layer's calls passed through to the
// system's WinINet, used synchronously.
//
// What is where, in this order: the system's handles of a session (Tree)
// and a request's own network thread (Pump); the system's status callback,
// which queues reports for the calling thread; the registry of live handles
// (as on Linux: lookup, the lock for one call, registration, the close); the
// logins; the public calls in the order of Internet.h.
//
// Why a request has a thread of its own: a blocked WinINet call must end at
// once when its handle is closed from another thread or its thread is
// killed. The system ends such a call when the request's handle is closed,
// Wine does not (the call holds its own reference until its socket gives
// up). So every call that waits for the network runs on the request's
// thread while the calling thread waits for it, for a close or for a kill;
// a call left behind finishes on its own thread, into buffers that thread
// owns, and its request's system handle is closed at once.
//
// What the layer decides itself rather than WinINet (the contracts of
// Internet.h that callers rely on): logins go only after the request's own
// origin answered 401 (the system's requests are opened with
// INTERNET_FLAG_NO_AUTH, and the layer answers the 401 with its own Basic
// header); an explicit proxy is bypassed for the hosts of the caller's list
// only (the session keeps a second, direct session of the system's for
// them); a body that ends before its announced length fails the read; the
// handles, their options and their status reports are the layer's, with
// the numbers of the system.
#include "platform/internet/Internet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/internet/InternetBackend.h"
#include "platform/internet/InternetUrl.h"
#include "platform/messages/Threads.h"

// The system's headers come after the layer's (see WinApi.h); WinINet's
// macros that would rename the layer's declarations (InternetOpen to
// InternetOpenA, URL_COMPONENTS to URL_COMPONENTSA) go here. The constants
// it defines as macros have the layer's values.
#include "platform/system/win32/WinApi.h"
#include <wininet.h>
#undef InternetOpen
#undef InternetConnect
#undef HttpOpenRequest
#undef HttpAddRequestHeaders
#undef HttpSendRequest
#undef HttpSendRequestEx
#undef HttpEndRequest
#undef HttpQueryInfo
#undef InternetSetOption
#undef InternetQueryOption
#undef InternetSetStatusCallback
#undef InternetGetLastResponseInfo
#undef InternetGoOnline
#undef INTERNET_BUFFERS
#undef INTERNET_INVALID_STATUS_CALLBACK

namespace qorv::platform {

namespace internet {
namespace {

using SystemHandle = ::HINTERNET;

struct Pump;

// A session's system handles and the lock of its calls. The direct session
// serves every host when there is no explicit proxy, and the hosts of the
// bypass list when there is one.
struct Tree {
  std::recursive_mutex mutex;
  SystemHandle direct = nullptr;
  SystemHandle proxied = nullptr;
  // The network threads of the session's requests, so that a close from
  // another thread can wake the call waiting on one of them.
  std::mutex pumpsMutex;
  std::vector<std::weak_ptr<Pump>> pumps;
  ~Tree() {
    if (proxied) ::InternetCloseHandle(proxied);
    if (direct) ::InternetCloseHandle(direct);
  }
};

// A request's system handle and the thread that makes its network calls.
// Shared by the request and the thread: a call left behind keeps it, and
// the buffers its call writes into, until it has returned.
struct Pump {
  std::mutex mutex;
  std::condition_variable changed;
  SystemHandle real = nullptr;  // null once closed
  std::uintptr_t id = 0;        // the system handle's context
  bool started = false;
  std::function<void()> job;
  bool jobDone = true;
  bool stop = false;       // the request is closed; the thread ends
  bool abandoned = false;  // a call was left behind; the thread ends after it
  bool killed = false;     // the calling thread was killed while it waited
  std::deque<StatusEvent> events;
  // The job's results, read by the calling thread once the job is done.
  BOOL ok = kFalse;
  ::DWORD error = 0;
  ::DWORD count = 0;
  std::string info;
  std::vector<char> buffer;
};

std::mutex pumpIdsMutex;
std::unordered_map<std::uintptr_t, std::weak_ptr<Pump>>& PumpIds() {
  static auto* ids = new std::unordered_map<std::uintptr_t, std::weak_ptr<Pump>>();
  return *ids;
}
std::uintptr_t nextPumpId = 1;

std::shared_ptr<Pump> FindPump(std::uintptr_t id) {
  std::lock_guard lock(pumpIdsMutex);
  auto it = PumpIds().find(id);
  return it == PumpIds().end() ? nullptr : it->second.lock();
}

void Serve(std::shared_ptr<Pump> p) {
  std::unique_lock lock(p->mutex);
  for (;;) {
    p->changed.wait(lock, [&] { return p->job || p->stop || p->abandoned; });
    if (p->stop || p->abandoned) return;
    auto job = std::move(p->job);
    p->job = nullptr;
    lock.unlock();
    job();
    lock.lock();
    p->jobDone = true;
    p->changed.notify_all();
  }
}

// The system's reports, on whatever thread made the system's call (the
// request's own): queued for the calling thread, which hands them to the
// layer's callback from inside its call. Handles are reported by the layer
// itself, with its own handles, and so is the end of a send.
void CALLBACK SystemCallback(SystemHandle, ::DWORD_PTR context, ::DWORD status, LPVOID information,
                             ::DWORD length) {
  if (status == INTERNET_STATUS_HANDLE_CREATED || status == INTERNET_STATUS_HANDLE_CLOSING ||
      status == INTERNET_STATUS_REQUEST_COMPLETE)
    return;
  auto p = FindPump(context);
  if (!p) return;
  StatusEvent e{static_cast<DWORD>(status), StatusEvent::Info::None, {}, 0};
  switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME:
    case INTERNET_STATUS_NAME_RESOLVED:
    case INTERNET_STATUS_CONNECTING_TO_SERVER:
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
    case INTERNET_STATUS_REDIRECT:
      e.info = StatusEvent::Info::Text;
      if (information) {
        const char* text = static_cast<const char*>(information);
        e.text.assign(text, strnlen(text, length ? length : 1024));
      }
      break;
    case INTERNET_STATUS_REQUEST_SENT:
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      e.info = StatusEvent::Info::Number;
      if (information && length >= sizeof(::DWORD)) {
        ::DWORD n;
        std::memcpy(&n, information, sizeof n);
        e.number = static_cast<DWORD>(n);
      }
      break;
    default:
      break;
  }
  std::lock_guard lock(p->mutex);
  p->events.push_back(std::move(e));
  p->changed.notify_all();
}

}  // namespace
}  // namespace internet

using namespace internet;

struct InternetHandle {
  Kind kind;
  std::shared_ptr<Tree> tree;
  std::shared_ptr<InternetHandle> parent;
  std::vector<InternetHandle*> children;
  std::atomic<bool> closed{false};
  DWORD_PTR context = 0;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  Options options;
  // Session.
  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy, bypass;
  DWORD sessionFlags = 0;
  // Connection.
  std::string server;
  INTERNET_PORT port = 0;
  std::string user, password;
  SystemHandle realConnection = nullptr;
  // Request.
  std::shared_ptr<Pump> pump;
  std::string verb, object;
  DWORD flags = 0;
  std::string url;  // the request's own origin and target
  bool sent = false;
  // The layer's login rule (see Internet.h): the request's own origin
  // has answered 401 (or, for the proxy pair, its proxy 407).
  bool originAsked = false, proxyAsked = false;
  bool credentialsSent = false, proxyCredentialsSent = false;
  // The answer's announced body length and what of it was read, for a body
  // that ends early.
  std::optional<unsigned long long> contentLength;
  unsigned long long bodyRead = 0;
  bool bodyEnded = false;

  explicit InternetHandle(Kind k) : kind(k) {}
  ~InternetHandle() {
    if (realConnection) ::InternetCloseHandle(realConnection);
  }
  bool Closed() const {
    for (const InternetHandle* h = this; h; h = h->parent.get()) {
      if (h->closed.load()) return true;
    }
    return false;
  }
  const InternetHandle* Session() const {
    const InternetHandle* h = this;
    while (h->parent) h = h->parent.get();
    return h;
  }
  const InternetHandle* Connection() const {
    if (kind == Kind::Connection) return this;
    if (kind == Kind::Request) return parent.get();
    return nullptr;
  }
  template <class T>
  std::optional<T> Inherited(std::optional<T> Options::*field) const {
    for (const InternetHandle* h = this; h; h = h->parent.get()) {
      if ((h->options.*field).has_value()) return h->options.*field;
    }
    return std::nullopt;
  }
};

namespace {

void Notify(InternetHandle& h, const StatusEvent& e) {
  if (!h.callback) return;
  switch (e.info) {
    case StatusEvent::Info::Text: {
      std::string text = e.text;
      h.callback(&h, h.context, e.code, text.data(), static_cast<DWORD>(text.size() + 1));
      break;
    }
    case StatusEvent::Info::Number: {
      DWORD number = e.number;
      h.callback(&h, h.context, e.code, &number, sizeof number);
      break;
    }
    case StatusEvent::Info::Handle: {
      HINTERNET value = &h;
      h.callback(&h, h.context, e.code, &value, sizeof value);
      break;
    }
    case StatusEvent::Info::AsyncResult: {
      INTERNET_ASYNC_RESULT result{reinterpret_cast<DWORD_PTR>(&h), e.number};
      h.callback(&h, h.context, e.code, &result, sizeof result);
      break;
    }
    case StatusEvent::Info::None:
      h.callback(&h, h.context, e.code, nullptr, 0);
      break;
  }
}

// Closes the request's system handle now. A call still running on it ends
// at once on Windows and when its socket gives up under Wine; either way
// the thread that made it ends then.
void Release(Pump& p, bool abandon) {
  SystemHandle real;
  {
    std::lock_guard lock(p.mutex);
    real = p.real;
    p.real = nullptr;
    if (abandon) {
      p.abandoned = true;
    } else {
      p.stop = true;
    }
    p.changed.notify_all();
  }
  {
    std::lock_guard lock(pumpIdsMutex);
    PumpIds().erase(p.id);
  }
  if (real) ::InternetCloseHandle(real);
}

// Runs Job on the request's thread and waits for it, handing the system's
// reports to the layer's callback meanwhile. False, with the last error
// set, when the handle was closed meanwhile; a kill of the calling thread
// throws ThreadKilled. Either leaves the job behind.
bool Run(InternetHandle& h, const std::function<void(Pump&, SystemHandle)>& job) {
  std::shared_ptr<Pump> p = h.pump;
  const int listener = AddKillListener([p] {
    std::lock_guard lock(p->mutex);
    p->killed = true;
    p->changed.notify_all();
  });
  struct RemoveListener {
    int id;
    ~RemoveListener() { RemoveKillListener(id); }
  } removeListener{listener};
  std::unique_lock lock(p->mutex);
  if (!p->real || p->abandoned) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  if (!p->started) {
    std::thread(Serve, p).detach();
    p->started = true;
  }
  Pump* raw = p.get();
  SystemHandle real = p->real;
  p->job = [job, raw, real] { job(*raw, real); };
  p->jobDone = false;
  p->changed.notify_all();
  for (;;) {
    p->changed.wait(lock, [&] { return p->jobDone || p->killed || h.Closed() || !p->events.empty(); });
    if (!p->events.empty()) {
      std::deque<StatusEvent> events;
      events.swap(p->events);
      lock.unlock();
      try {
        for (auto& e : events) Notify(h, e);
      } catch (...) {
        // A kill unwinds through the callback: the call is left behind.
        if (!p->jobDone) Release(*p, true);
        throw;
      }
      lock.lock();
      continue;
    }
    if (p->jobDone) return true;
    const bool killed = p->killed;
    lock.unlock();
    Release(*p, true);
    if (killed) KillCheckpoint();
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
}

// The result of the job Run waited for: the system's answer as the calling
// thread's own.
BOOL Result(Pump& p) {
  std::lock_guard lock(p.mutex);
  lastResponseInfo = p.info;
  if (p.ok) return kTrue;
  DWORD error = p.error ? static_cast<DWORD>(p.error) : ERROR_INTERNET_INTERNAL_ERROR;
  // Wine's WinINet lets the socket's time-out through as it is.
  if (error == WSAETIMEDOUT) error = ERROR_INTERNET_TIMEOUT;
  if (lastResponseInfo.empty()) {
    // No text of the server's: the system's words for the code.
    char* text = nullptr;
    const ::DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        ::GetModuleHandleA("wininet.dll"), error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length && text) lastResponseInfo.assign(text, length);
    if (text) ::LocalFree(text);
    while (!lastResponseInfo.empty() && (lastResponseInfo.back() == '\n' || lastResponseInfo.back() == '\r'))
      lastResponseInfo.pop_back();
    if (lastResponseInfo.empty()) lastResponseInfo = "Internet error " + std::to_string(error) + ".";
  }
  return Fail(error);
}

void RecordFailure(Pump& p, BOOL ok) {
  p.ok = ok;
  p.error = ok ? 0 : ::GetLastError();
  p.info.clear();
  if (!ok) {
    ::DWORD code = 0, length = 0;
    ::InternetGetLastResponseInfoA(&code, nullptr, &length);
    if (length) {
      std::string text(length + 1, '\0');
      if (::InternetGetLastResponseInfoA(&code, text.data(), &length)) p.info.assign(text.data(), length);
    }
  }
}

std::mutex registryMutex;
std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>>& Registry() {
  static auto* registry = new std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>>();
  return *registry;
}

std::shared_ptr<InternetHandle> Lookup(HINTERNET handle) {
  std::lock_guard lock(registryMutex);
  auto it = Registry().find(handle);
  if (it == Registry().end()) return nullptr;
  return it->second;
}

struct Locked {
  std::shared_ptr<InternetHandle> handle;
  std::unique_lock<std::recursive_mutex> lock;
  explicit operator bool() const { return handle != nullptr; }
};

Locked Acquire(HINTERNET h, std::optional<Kind> kind) {
  Locked l;
  auto handle = Lookup(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return l;
  }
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
  for (InternetHandle* child : std::vector<InternetHandle*>(h.children)) CloseLocked(*child);
  h.closed = true;
  if (h.pump) Release(*h.pump, false);
  if (h.parent) {
    auto& siblings = h.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &h), siblings.end());
  }
  std::shared_ptr<InternetHandle> keep;
  {
    std::lock_guard lock(registryMutex);
    auto it = Registry().find(&h);
    if (it != Registry().end()) {
      keep = std::move(it->second);
      Registry().erase(it);
    }
  }
  Notify(h, {INTERNET_STATUS_HANDLE_CLOSING, StatusEvent::Info::Handle, {}, 0});
}

HINTERNET Register(std::shared_ptr<InternetHandle> handle) {
  HINTERNET raw = handle.get();
  std::lock_guard lock(registryMutex);
  Registry().emplace(raw, std::move(handle));
  return raw;
}

// Wakes every call of the session that waits on a request's thread, so that
// it sees a close.
void WakeSession(Tree& tree) {
  std::lock_guard lock(tree.pumpsMutex);
  for (auto& weak : tree.pumps) {
    if (auto p = weak.lock()) {
      std::lock_guard pumpLock(p->mutex);
      p->changed.notify_all();
    }
  }
}

std::string Base64(std::string_view in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The server credentials the request would send: its own options, else
// those of the handles above it, else the connection's.
std::optional<std::pair<std::string, std::string>> ServerCredentials(const InternetHandle& h) {
  const InternetHandle* c = h.Connection();
  std::string user = h.Inherited(&Options::user).value_or(c ? c->user : "");
  std::string password = h.Inherited(&Options::password).value_or(c ? c->password : "");
  if (user.empty()) return std::nullopt;
  return std::make_pair(user, password);
}

std::optional<std::pair<std::string, std::string>> ProxyCredentials(const InternetHandle& h) {
  std::string user = h.Inherited(&Options::proxyUser).value_or("");
  std::string password = h.Inherited(&Options::proxyPassword).value_or("");
  if (user.empty()) return std::nullopt;
  return std::make_pair(user, password);
}

// Sets (or, with no value, takes away) one header of the system's request.
void SetSystemHeader(SystemHandle real, const std::string& name, const std::string& value) {
  std::string line = name + ": " + value + "\r\n";
  ::HttpAddRequestHeadersA(real, line.c_str(), static_cast<::DWORD>(line.size()),
                           HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
}

// The request's options as the system's request takes them, inherited
// as the layer's options are, and the logins the rule allows.
void PrepareSend(InternetHandle& h) {
  SystemHandle real = h.pump->real;
  auto setNumber = [&](::DWORD option, std::optional<DWORD> value) {
    if (!value) return;
    ::DWORD n = *value;
    ::InternetSetOptionA(real, option, &n, sizeof n);
  };
  setNumber(INTERNET_OPTION_CONNECT_TIMEOUT, h.Inherited(&Options::connectTimeout));
  std::optional<DWORD> receive = h.Inherited(&Options::receiveTimeout);
  setNumber(INTERNET_OPTION_RECEIVE_TIMEOUT, receive);
  std::optional<DWORD> send = h.Inherited(&Options::sendTimeout);
  setNumber(INTERNET_OPTION_SEND_TIMEOUT, send ? send : receive);
  if (auto flags = h.Inherited(&Options::securityFlags)) {
    ::DWORD current = 0, length = sizeof current;
    ::InternetQueryOptionA(real, INTERNET_OPTION_SECURITY_FLAGS, &current, &length);
    ::DWORD value = current | *flags;
    ::InternetSetOptionA(real, INTERNET_OPTION_SECURITY_FLAGS, &value, sizeof value);
  }
  const bool noAuth = h.flags & INTERNET_FLAG_NO_AUTH;
  auto server = noAuth ? std::nullopt : ServerCredentials(h);
  if (h.originAsked && server) {
    SetSystemHeader(real, "Authorization", "Basic " + Base64(server->first + ":" + server->second));
    h.credentialsSent = true;
  } else {
    h.credentialsSent = false;
  }
  auto proxy = ProxyCredentials(h);
  if (h.proxyAsked && proxy) {
    SetSystemHeader(real, "Proxy-Authorization", "Basic " + Base64(proxy->first + ":" + proxy->second));
    h.proxyCredentialsSent = true;
  } else {
    h.proxyCredentialsSent = false;
  }
}

DWORD QueryStatus(SystemHandle real) {
  ::DWORD status = 0, length = sizeof status;
  if (!::HttpQueryInfoA(real, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) return 0;
  return static_cast<DWORD>(status);
}

std::string EffectiveUrl(SystemHandle real) {
  ::DWORD length = 0;
  ::InternetQueryOptionA(real, INTERNET_OPTION_URL, nullptr, &length);
  if (!length) return {};
  std::string text(length + 1, '\0');
  if (!::InternetQueryOptionA(real, INTERNET_OPTION_URL, text.data(), &length)) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

// After a send: notes a 401 of the request's own origin (or a 407 of its
// proxy) and says whether a second send with credentials not sent yet
// answers it, as the original client answers a challenge itself.
bool NoteChallenge(InternetHandle& h) {
  SystemHandle real = h.pump->real;
  if (!real) return false;
  DWORD status = QueryStatus(real);
  if (status == 401) {
    if (!SameOrigin(EffectiveUrl(real), h.url)) return false;
    h.originAsked = true;
    return !(h.flags & INTERNET_FLAG_NO_AUTH) && !h.credentialsSent && ServerCredentials(h).has_value();
  }
  if (status == 407) {
    h.proxyAsked = true;
    return !h.proxyCredentialsSent && ProxyCredentials(h).has_value();
  }
  return false;
}

// The answer's announced body length, for the check of a body that ends
// early; none for answers without a body.
void NoteAnswer(InternetHandle& h) {
  h.sent = true;
  h.bodyRead = 0;
  h.bodyEnded = false;
  h.contentLength.reset();
  SystemHandle real = h.pump->real;
  DWORD status = QueryStatus(real);
  if (EqualNoCase(h.verb, "HEAD") || status == 204 || status == 304 || (status >= 100 && status < 200)) return;
  char text[32];
  ::DWORD length = sizeof text;
  if (!::HttpQueryInfoA(real, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) return;
  unsigned long long n = 0;
  for (::DWORD i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return;
    n = n * 10 + static_cast<unsigned>(text[i] - '0');
  }
  h.contentLength = n;
}

// One send on the request's thread, with the request's own options and
// logins, and the layer's own report of its end.
BOOL SendOnce(InternetHandle& h, const std::string& headers, const std::string* body) {
  PrepareSend(h);
  h.sent = false;
  auto sendHeaders = std::make_shared<std::string>(headers);
  auto sendBody = std::make_shared<std::string>(body ? *body : std::string());
  const bool hasBody = body != nullptr;
  bool ran = Run(h, [sendHeaders, sendBody, hasBody](Pump& p, SystemHandle real) {
    BOOL ok = ::HttpSendRequestA(real, sendHeaders->empty() ? nullptr : sendHeaders->c_str(),
                                 static_cast<::DWORD>(sendHeaders->size()), hasBody ? sendBody->data() : nullptr,
                                 static_cast<::DWORD>(sendBody->size()));
    RecordFailure(p, ok);
  });
  if (!ran) return kFalse;
  if (!Result(*h.pump)) return kFalse;
  NoteAnswer(h);
  return kTrue;
}

std::string HeaderText(const char* headers, DWORD length) {
  if (!headers) return {};
  std::string text = length == static_cast<DWORD>(-1) || length == 0 ? std::string(headers)
                                                                     : std::string(headers, length);
  return text;
}

SystemHandle SystemSession(const InternetHandle& session, const std::string& host) {
  Tree& t = *session.tree;
  if (t.proxied && !HostInBypassList(host, session.bypass)) return t.proxied;
  return t.direct;
}

}  // namespace

HINTERNET InternetOpen(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                       DWORD flags) {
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
  h->tree = std::make_shared<Tree>();
  h->agent = HeaderSafe(agent);
  h->accessType = accessType;
  h->sessionFlags = flags;
  // The system's own reading of the bypass list would differ from the
  // layer's in details; the proxied session bypasses nothing (loopback
  // included), and the layer picks the session per host.
  // An offline session is the layer's decision (see HttpSendRequest); the
  // system's own offline state is the user's and stays as it is.
  const ::DWORD systemFlags = 0;
  h->tree->direct = ::InternetOpenA(h->agent.c_str(),
                                    accessType == INTERNET_OPEN_TYPE_PRECONFIG ? INTERNET_OPEN_TYPE_PRECONFIG
                                                                               : INTERNET_OPEN_TYPE_DIRECT,
                                    nullptr, nullptr, systemFlags);
  if (!h->tree->direct) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return nullptr;
  }
  ::InternetSetStatusCallbackA(h->tree->direct, SystemCallback);
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    h->proxy = proxy;
    h->bypass = proxyBypass ? proxyBypass : "";
    h->tree->proxied = ::InternetOpenA(h->agent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy, "<-loopback>", systemFlags);
    if (!h->tree->proxied) {
      SetLastError(static_cast<DWORD>(::GetLastError()));
      return nullptr;
    }
    ::InternetSetStatusCallbackA(h->tree->proxied, SystemCallback);
  }
  return Register(std::move(h));
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return INTERNET_INVALID_STATUS_CALLBACK;
  INTERNET_STATUS_CALLBACK previous = l.handle->callback;
  l.handle->callback = callback;
  return previous;
}

HINTERNET InternetConnect(HINTERNET session, const char* serverName, INTERNET_PORT port, const char* userName,
                          const char* password, DWORD service, DWORD, DWORD_PTR context) {
  Locked l = Acquire(session, Kind::Session);
  if (!l) return nullptr;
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
  h->parent = l.handle;
  h->callback = l.handle->callback;
  h->context = context;
  h->server = serverName;
  h->port = port;
  h->user = userName ? userName : "";
  h->password = password ? password : "";
  // The credentials stay with the layer, which sends them by its own rule.
  h->realConnection = ::InternetConnectA(SystemSession(*l.handle, h->server), serverName, port, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0);
  if (!h->realConnection) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return nullptr;
  }
  l.handle->children.push_back(h.get());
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
  h->verb = verb && *verb ? verb : "GET";
  for (char c : h->verb) {
    if (!IsToken(std::string(1, c))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  h->object = EncodeRequestTarget(objectName && *objectName ? objectName : "/");
  h->flags = flags;
  const bool secure = flags & INTERNET_FLAG_SECURE;
  const INTERNET_PORT port =
      l.handle->port ? l.handle->port : secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  h->url = std::string(secure ? "https" : "http") + "://" + l.handle->server + ":" + std::to_string(port) + h->object;
  auto pump = std::make_shared<Pump>();
  {
    std::lock_guard lock(pumpIdsMutex);
    pump->id = nextPumpId++;
    PumpIds().emplace(pump->id, pump);
  }
  std::string referrerText = HeaderSafe(referrer);
  std::vector<std::string> accept;
  if (acceptTypes) {
    for (const char** t = acceptTypes; *t; ++t) {
      std::string type = HeaderSafe(*t);
      if (!type.empty()) accept.push_back(type);
    }
  }
  std::vector<const char*> acceptList;
  for (auto& a : accept) acceptList.push_back(a.c_str());
  acceptList.push_back(nullptr);
  // Logins are the layer's (see the top): the system answers no challenge.
  const bool http10 = version && std::string_view(version) == "HTTP/1.0";
  pump->real = ::HttpOpenRequestA(l.handle->realConnection, h->verb.c_str(), h->object.c_str(),
                                  http10 ? "HTTP/1.0" : nullptr,
                                  referrerText.empty() ? nullptr : referrerText.c_str(),
                                  accept.empty() ? nullptr : acceptList.data(), flags | INTERNET_FLAG_NO_AUTH,
                                  pump->id);
  if (!pump->real) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    std::lock_guard lock(pumpIdsMutex);
    PumpIds().erase(pump->id);
    return nullptr;
  }
  if (flags & INTERNET_FLAG_RELOAD) SetSystemHeader(pump->real, "Cache-Control", "no-cache");
  if (flags & INTERNET_FLAG_PRAGMA_NOCACHE) SetSystemHeader(pump->real, "Pragma", "no-cache");
  h->pump = pump;
  {
    std::lock_guard lock(h->tree->pumpsMutex);
    auto& pumps = h->tree->pumps;
    pumps.erase(std::remove_if(pumps.begin(), pumps.end(), [](auto& w) { return w.expired(); }), pumps.end());
    pumps.push_back(pump);
  }
  l.handle->children.push_back(h.get());
  InternetHandle& ref = *h;
  HINTERNET result = Register(std::move(h));
  Notify(ref, {INTERNET_STATUS_HANDLE_CREATED, StatusEvent::Info::AsyncResult, {}, 0});
  return result;
}

BOOL InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD bufferLength) {
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return kFalse;
  InternetHandle& h = *l.handle;
  Options& o = h.options;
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
      std::memcpy(&h.context, buffer, sizeof(DWORD_PTR));
      return kTrue;
    case INTERNET_OPTION_USER_AGENT: {
      if (h.kind != Kind::Session) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      h.agent = HeaderSafe(CopyText(buffer, bufferLength).c_str());
      for (SystemHandle real : {h.tree->direct, h.tree->proxied}) {
        if (real)
          ::InternetSetOptionA(real, INTERNET_OPTION_USER_AGENT, h.agent.data(), static_cast<::DWORD>(h.agent.size()));
      }
      return kTrue;
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  if (option == INTERNET_OPTION_CONNECTED_STATE) {
    ::DWORD state = 0, length = sizeof state;
    if (!::InternetQueryOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &length))
      state = INTERNET_STATE_CONNECTED;
    return ReturnNumber(static_cast<DWORD>(state), buffer, bufferLength);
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
      if (h.kind == Kind::Request && (h.flags & INTERNET_FLAG_SECURE)) flags |= SECURITY_FLAG_SECURE;
      return ReturnNumber(flags, buffer, bufferLength);
    }
    case INTERNET_OPTION_HANDLE_TYPE:
      return ReturnNumber(h.kind == Kind::Session      ? INTERNET_HANDLE_TYPE_INTERNET
                          : h.kind == Kind::Connection ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                       : INTERNET_HANDLE_TYPE_HTTP_REQUEST,
                          buffer, bufferLength);
    case INTERNET_OPTION_REQUEST_FLAGS:
      if (h.kind != Kind::Request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      return ReturnNumber(h.flags, buffer, bufferLength);
    case INTERNET_OPTION_USERNAME: {
      const InternetHandle* c = h.Connection();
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
      if (h.kind != Kind::Request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      std::string effective = h.pump->real && h.sent ? EffectiveUrl(h.pump->real) : std::string();
      return ReturnText(effective.empty() ? h.url : effective, buffer, bufferLength);
    }
    case INTERNET_OPTION_PARENT_HANDLE: {
      if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
      if (!buffer || *bufferLength < sizeof(HINTERNET)) {
        *bufferLength = sizeof(HINTERNET);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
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

BOOL InternetGoOnline(const char* url, void* parentWindow, DWORD reserved) {
  if (::InternetGoOnlineA(const_cast<char*>(url ? url : ""), static_cast<::HWND>(parentWindow), reserved)) return kTrue;
  return Fail(static_cast<DWORD>(::GetLastError()));
}

BOOL HttpAddRequestHeaders(HINTERNET request, const char* headers, DWORD headersLength, DWORD modifiers) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  SystemHandle real = l.handle->pump->real;
  if (!real) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  std::string text = HeaderText(headers, headersLength);
  HeaderList lines;
  if (!ParseHeaderLines(text, lines)) return Fail(ERROR_HTTP_INVALID_HEADER);
  if (::HttpAddRequestHeadersA(real, text.c_str(), static_cast<::DWORD>(text.size()), modifiers)) return kTrue;
  return Fail(static_cast<DWORD>(::GetLastError()));
}

BOOL HttpSendRequest(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                     DWORD optionalLength) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  InternetHandle& h = *l.handle;
  if (h.Session()->sessionFlags & INTERNET_FLAG_OFFLINE) return Fail(ERROR_FILE_NOT_FOUND);
  std::string text = HeaderText(headers, headersLength);
  std::optional<std::string> body;
  if (optional && optionalLength) body.emplace(static_cast<const char*>(optional), optionalLength);
  if (!SendOnce(h, text, body ? &*body : nullptr)) return kFalse;
  // A challenge of the request's own origin (or its proxy) is answered by a
  // second send with the credentials the request holds.
  if (NoteChallenge(h)) {
    if (!SendOnce(h, text, body ? &*body : nullptr)) return kFalse;
    NoteChallenge(h);
  }
  Notify(h, {INTERNET_STATUS_REQUEST_COMPLETE, StatusEvent::Info::AsyncResult, {}, 0});
  return kTrue;
}

BOOL HttpSendRequestEx(HINTERNET request, INTERNET_BUFFERS* buffersIn, INTERNET_BUFFERS*, DWORD, DWORD_PTR) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  InternetHandle& h = *l.handle;
  if (h.Session()->sessionFlags & INTERNET_FLAG_OFFLINE) return Fail(ERROR_FILE_NOT_FOUND);
  PrepareSend(h);
  h.sent = false;
  auto headers = std::make_shared<std::string>(
      buffersIn && buffersIn->lpcszHeader
          ? HeaderText(buffersIn->lpcszHeader, buffersIn->dwHeadersLength ? buffersIn->dwHeadersLength
                                                                          : static_cast<DWORD>(-1))
          : std::string());
  const ::DWORD total = buffersIn ? buffersIn->dwBufferTotal : 0;
  bool ran = Run(h, [headers, total](Pump& p, SystemHandle real) {
    INTERNET_BUFFERSA in{};
    in.dwStructSize = sizeof in;
    in.lpcszHeader = headers->empty() ? nullptr : headers->c_str();
    in.dwHeadersLength = static_cast<::DWORD>(headers->size());
    in.dwHeadersTotal = in.dwHeadersLength;
    in.dwBufferTotal = total;
    RecordFailure(p, ::HttpSendRequestExA(real, &in, nullptr, 0, 0));
  });
  return ran ? Result(*h.pump) : kFalse;
}

BOOL InternetWriteFile(HINTERNET request, const void* buffer, DWORD numberOfBytesToWrite,
                       DWORD* numberOfBytesWritten) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!numberOfBytesWritten || (!buffer && numberOfBytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  *numberOfBytesWritten = 0;
  InternetHandle& h = *l.handle;
  auto data = std::make_shared<std::string>(static_cast<const char*>(buffer), numberOfBytesToWrite);
  bool ran = Run(h, [data](Pump& p, SystemHandle real) {
    ::DWORD written = 0;
    RecordFailure(p, ::InternetWriteFile(real, data->data(), static_cast<::DWORD>(data->size()), &written));
    p.count = written;
  });
  if (!ran || !Result(*h.pump)) return kFalse;
  *numberOfBytesWritten = static_cast<DWORD>(h.pump->count);
  return kTrue;
}

BOOL HttpEndRequest(HINTERNET request, INTERNET_BUFFERS*, DWORD, DWORD_PTR) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  InternetHandle& h = *l.handle;
  bool ran = Run(h, [](Pump& p, SystemHandle real) { RecordFailure(p, ::HttpEndRequestA(real, nullptr, 0, 0)); });
  if (!ran || !Result(*h.pump)) return kFalse;
  NoteAnswer(h);
  NoteChallenge(h);
  Notify(h, {INTERNET_STATUS_REQUEST_COMPLETE, StatusEvent::Info::AsyncResult, {}, 0});
  return kTrue;
}

BOOL HttpQueryInfo(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  InternetHandle& h = *l.handle;
  SystemHandle real = h.pump->real;
  if (!real) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  const bool ofRequest = infoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS;
  if (!ofRequest && !h.sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  ::DWORD length = *bufferLength;
  ::DWORD at = index ? *index : 0;
  if (::HttpQueryInfoA(real, infoLevel, buffer, &length, index ? &at : nullptr)) {
    *bufferLength = static_cast<DWORD>(length);
    if (index) *index = static_cast<DWORD>(at);
    return kTrue;
  }
  const DWORD error = static_cast<DWORD>(::GetLastError());
  *bufferLength = static_cast<DWORD>(length);
  return Fail(error);
}

BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!numberOfBytesRead || (!buffer && numberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  *numberOfBytesRead = 0;
  InternetHandle& h = *l.handle;
  if (!h.sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (numberOfBytesToRead == 0) return kTrue;
  if (h.bodyEnded) return kTrue;
  const ::DWORD wanted = numberOfBytesToRead;
  // The system's read waits until the whole buffer is full; asking first
  // what is there returns as soon as one byte is, as the layer promises.
  bool ran = Run(h, [wanted](Pump& p, SystemHandle real) {
    ::DWORD available = 0;
    if (!::InternetQueryDataAvailable(real, &available, 0, 0)) {
      RecordFailure(p, kFalse);
      p.count = 0;
      return;
    }
    ::DWORD n = available == 0 ? 1 : std::min(available, wanted);
    if (p.buffer.size() < n) p.buffer.resize(n);
    ::DWORD got = 0;
    RecordFailure(p, ::InternetReadFile(real, p.buffer.data(), n, &got));
    p.count = got;
  });
  if (!ran || !Result(*h.pump)) return kFalse;
  const DWORD got = static_cast<DWORD>(h.pump->count);
  if (got > 0) {
    std::memcpy(buffer, h.pump->buffer.data(), got);
    h.bodyRead += got;
    *numberOfBytesRead = got;
    return kTrue;
  }
  // The system takes a body that ends before its announced length for a
  // whole one; the layer does not.
  h.bodyEnded = true;
  if (h.contentLength && h.bodyRead < *h.contentLength) {
    lastResponseInfo = "the connection closed before the whole body arrived";
    return Fail(ERROR_INTERNET_CONNECTION_RESET);
  }
  return kTrue;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto h = Lookup(handle);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  // Mark first and wake the session, so that a call blocked on this handle
  // in another thread lets go of the lock.
  if (h->closed.exchange(true)) return Fail(ERROR_INVALID_HANDLE);
  WakeSession(*h->tree);
  std::lock_guard lock(h->tree->mutex);
  CloseLocked(*h);
  return kTrue;
}

BOOL InternetGetLastResponseInfo(DWORD* error, char* buffer, DWORD* bufferLength) {
  if (error) *error = 0;
  return ReturnText(lastResponseInfo, buffer, bufferLength);
}

}  // namespace qorv::platform
