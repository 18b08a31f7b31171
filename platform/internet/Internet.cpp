/*
 * Implements an interface shaped like the Windows internet calls (sessions, connections, HTTP
 * requests, status callbacks, last-error reporting) on Linux, over libcurl's multi interface and
 * OpenSSL. A session from InternetOpen owns a Tree, shared by every connection and request under
 * it: one multi handle, a cookie and DNS share, a recursive mutex and the map of open connections.
 * Each handle is kept in a process-wide registry keyed by its own address, and each call finds it
 * and locks its tree through Acquire. Sends are driven on the calling thread: Configure builds a
 * fresh easy handle, and Drive pumps the multi handle until the wanted state, a stall timeout or a
 * close. The library's callbacks only record state and queue status events, which DeliverEvents
 * passes to the caller's callback between library calls.
 */
#include "platform/internet/Internet.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/internet/InternetUrl.h"
#include "platform/messages/Threads.h"

namespace qorv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// BOOL results of the interface: nonzero for success, zero for failure with the thread's last
// error set.
constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

// The three levels of the handle tree. Acquire refuses a handle of the wrong level with
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
enum class Kind { Session, Connection, Request };

// Body bytes kept for the reader before the transfer is paused; the network
// library adds at most one block of its own on top.
constexpr std::size_t kMaxBuffered = 64 * 1024;
// How long one wait of the poll loop may last; kills and closes wake it
// earlier, so this only bounds the time between timeout checks.
constexpr int kPollMillis = 100;
// Milliseconds. These apply when no handle up the chain has set the option, and also when it is
// set to zero.
constexpr DWORD kDefaultConnectTimeout = 60000;
constexpr DWORD kDefaultReceiveTimeout = 30000;
// Passed as CURLOPT_MAXREDIRS; a longer chain fails with CURLE_TOO_MANY_REDIRECTS, which is
// reported as ERROR_HTTP_REDIRECT_FAILED.
constexpr long kMaxRedirects = 10;

// Kept per thread, like the last error: set when a send, upload or read fails, and returned by
// InternetGetLastResponseInfo.
thread_local std::string lastResponseInfo;

// Called from InternetOpen, the only entry that creates a Tree, so the libraries are started
// before any multi, share or easy handle exists.
void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The TLS library's state stays until the process ends: its exit-time
    // cleanup would race the per-thread state of a transfer thread still on
    // its way out, and free that state twice (as in platform/crypto/Crypto.cpp).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// ASCII case-insensitive comparison for header names and schemes, e.g. "content-length" equals
// "Content-Length". Different lengths are unequal at once.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Texts that end up in a header line lose CR and LF, so that no caller's
// value can start a header of its own.
std::string HeaderSafe(const char* text) {
  // A null text gives an empty string, which callers treat as no value: no User-Agent or Referer
  // is set.
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\r' && *p != '\n') out.push_back(*p);
  }
  return out;
}

// Drops spaces and tabs at the front, and spaces, tabs, CR and LF at the end; e.g. "  a b \r\n"
// becomes "a b".
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// HTTP token check: non-empty, printable ASCII without space or separators. It is used for header
// names and, one character at a time, for the verb.
bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header lines separated by CR LF (or LF); false on a line that is no header.
bool ParseHeaderLines(std::string_view text, HeaderList& out) {
  // Blank lines are skipped. Each other line needs a colon and a token name; e.g. "X-Id:
  // 7\r\n\r\n" adds the pair X-Id and 7. On failure, pairs already added stay in out, and every
  // caller parses into a list that it drops.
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
    // A CR left inside the value would split the header when it is sent again, so the whole text
    // is refused.
    if (value.find('\r') != std::string::npos) return false;
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// One parsed response head: the raw status line, its parts, and the headers in arrival order.
// Duplicates are kept, so HttpQueryInfo's index can step through them.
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

// A status notification queued for later delivery. info picks the payload that Notify passes: the
// text, the number, the handle itself, an async result carrying number as its error, or nothing.
struct StatusEvent {
  enum class Info { None, Text, Number, Handle, AsyncResult };
  DWORD code;
  Info info;
  std::string text;
  DWORD number = 0;
};

// Values set by InternetSetOption on one handle. An empty optional means not set on this handle,
// and Inherited then looks at the parent.
struct Options {
  std::optional<DWORD> connectTimeout, sendTimeout, receiveTimeout, securityFlags;
  std::optional<std::string> user, password, proxyUser, proxyPassword;
};

struct RequestState;

// Per-session state held by the session and every handle under it through shared_ptr. The mutex is
// recursive because the calling thread keeps it through a status callback, and that callback may
// call back into the interface.
struct Tree {
  std::recursive_mutex mutex;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  // The session's open connections, by their local address and port, each
  // with the request that used it last. The network library closes a
  // connection inside whatever call it is making for any request of the
  // session, and gives the close nothing but the socket; this is how the
  // close finds its request. A request that is closed takes its entries
  // out, so a connection that outlives its last request reports to nobody.
  // Only touched with the mutex held (or by the destructor, alone).
  std::unordered_map<std::string, RequestState*> connections;
  // A failed multi init leaves multi null, which InternetOpen reports as ERROR_NOT_ENOUGH_MEMORY.
  // A failed share init only loses sharing, since Configure checks share before using it.
  Tree() {
    multi = curl_multi_init();
    share = curl_share_init();
    if (share) {
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
  }
  // Cleaning up the multi handle may close cached connections through OnCloseSocket. That callback
  // still finds connections intact, because members outlive the destructor body.
  ~Tree() {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// What a request handle keeps across sends. Its address is the user data of every per-transfer
// callback and of CURLOPT_PRIVATE; it is owned through unique_ptr by its InternetHandle, so the
// address stays fixed.
struct RequestState {
  Tree* tree = nullptr;  // the session's, which outlives the request
  std::string verb, object, version, referrer, accept;
  DWORD flags = 0;
  HeaderList added;  // kept for every send

  // easy is replaced on every send by Configure. inMulti says whether it is currently in the
  // session's multi handle, so RemoveFromMulti removes it at most once.
  CURL* easy = nullptr;
  bool inMulti = false;
  curl_slist* headerList = nullptr;
  std::string body;
  std::string url;
  // The library writes its detailed failure text here. ResetSend empties it, and a failing send or
  // read copies it into lastResponseInfo.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // State of the current send.
  bool sent = false;  // a response is there to query and read
  // The final head is known: not a 1xx, and not a redirect that is being followed.
  bool headersFinal = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  DWORD failError = 0;  // set by a callback that stopped the transfer
  // Set by OnPrereq. Before it is set, Drive applies no stall limit and leaves timing to the
  // library's connect timeout.
  bool connected = false;
  // Set at the first status line of a send, so RECEIVING_RESPONSE is queued once per send even
  // across redirects.
  bool receiving = false;
  std::string pendingConnect;  // address of a socket opened, not yet reported
  // current is the head being received; final is the one that is presented to queries.
  Response current, final;
  std::string requestHead;  // the request line and headers last sent
  // Body bytes received and not yet read start at bufferPos. Bytes already read are dropped
  // lazily, in OnWrite or when the buffer empties, rather than on every read.
  std::string buffer;
  std::size_t bufferPos = 0;
  // Set when OnWrite paused the transfer because the buffer was full. Drive does not count a
  // paused time as a stall.
  bool paused = false;
  // Reset by every callback that moves data; Drive compares it with the stall limit.
  Clock::time_point lastActivity;
  // Filled by callbacks inside the library and emptied by DeliverEvents.
  std::vector<StatusEvent> events;
  std::string lastEffectiveUrl;

  // Upload through HttpSendRequestEx.
  bool uploading = false;
  // Bytes from InternetWriteFile not yet handed to the library, starting at uploadPos.
  std::string uploadBuffer;
  std::size_t uploadPos = 0;
  // uploadTotal is the declared body length; uploadTaken is how many bytes OnRead has handed over
  // so far.
  std::uint64_t uploadTotal = 0, uploadTaken = 0;
  // Set when OnRead found nothing to give and paused the transfer. The next InternetWriteFile or
  // HttpEndRequest resumes it.
  bool uploadPaused = false;

  // The request body's length (form data or upload) and how much of it the
  // network library reported sent when last asked.
  std::uint64_t bodyTotal = 0;
  curl_off_t bodySent = 0;

  // Unread body bytes; e.g. a buffer of 100 bytes with bufferPos 40 gives 60.
  std::size_t Buffered() const { return buffer.size() - bufferPos; }

  // The header list is only borrowed by the library through CURLOPT_HTTPHEADER, so it is freed
  // here rather than after each send.
  ~RequestState() {
    if (headerList) curl_slist_free_all(headerList);
  }
};

}  // namespace

// The caller's handle is the address of one of these. parent is a shared_ptr, so a child keeps its
// ancestors alive; children are raw pointers, kept only so that closing a parent closes them. Only
// the session uses agent, proxy and flags, only the connection uses server and credentials, and
// only a request has a RequestState.
struct InternetHandle {
  Kind kind;
  std::shared_ptr<Tree> tree;
  std::shared_ptr<InternetHandle> parent;
  std::vector<InternetHandle*> children;
  // Atomic because InternetCloseHandle sets it before taking the tree's lock. A call that holds
  // the lock in Drive sees the change on its next pass.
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
  // Request.
  std::unique_ptr<RequestState> request;

  explicit InternetHandle(Kind k) : kind(k) {}
  // A handle counts as closed when it or any ancestor is, so a request under a closed connection
  // fails at once.
  bool Closed() const {
    for (const InternetHandle* h = this; h; h = h->parent.get()) {
      if (h->closed.load()) return true;
    }
    return false;
  }
  // The root of the parent chain, which is always a session handle.
  const InternetHandle* Session() const {
    const InternetHandle* h = this;
    while (h->parent) h = h->parent.get();
    return h;
  }
  // Null for a session. For a request it is the parent, which HttpOpenRequest always makes a
  // connection.
  const InternetHandle* Connection() const {
    if (kind == Kind::Connection) return this;
    if (kind == Kind::Request) return parent.get();
    return nullptr;
  }
  // The nearest value set on this handle or an ancestor. E.g. a receive timeout set only on the
  // session applies to each request under it, while one set on a request overrides it.
  template <class T>
  std::optional<T> Inherited(std::optional<T> Options::*field) const {
    for (const InternetHandle* h = this; h; h = h->parent.get()) {
      if ((h->options.*field).has_value()) return h->options.*field;
    }
    return std::nullopt;
  }
};

namespace {

// Guards only the registry. The tree's mutex may be held when this one is taken (CloseLocked, and
// Register under Acquire), never the reverse, because Lookup releases it before Acquire locks the
// tree.
std::mutex registryMutex;
// Allocated and never destroyed, so the map stays usable for handle calls made while static
// objects are torn down.
std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>>& Registry() {
  static auto* registry = new std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>>();
  return *registry;
}

// Returns a shared_ptr copy, so the handle stays alive for the whole call even if another thread
// unregisters it meanwhile. An unknown address, including that of a closed handle, gives null.
std::shared_ptr<InternetHandle> Lookup(HINTERNET handle) {
  std::lock_guard lock(registryMutex);
  auto it = Registry().find(handle);
  if (it == Registry().end()) return nullptr;
  return it->second;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return kFalse;
}

// The handle locked for one call, or a failure already recorded.
struct Locked {
  std::shared_ptr<InternetHandle> handle;
  std::unique_lock<std::recursive_mutex> lock;
  explicit operator bool() const { return handle != nullptr; }
};

// Finds the handle, locks its tree, then checks closed state and kind under that lock. The lock
// moves into the result, so it is held until the calling function returns. A handle closed between
// Lookup and the lock is refused as invalid.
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

// Calls the handle's callback with the payload its info selects. Payloads live in this stack
// frame, so the callback may read them only during the call.
void Notify(InternetHandle& h, const StatusEvent& e) {
  if (!h.callback) return;
  switch (e.info) {
    case StatusEvent::Info::Text: {
      std::string text = e.text;
      // The length counts the terminating zero, as for the interface's other texts.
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
      // dwResult carries the handle's address and dwError the event's number.
      INTERNET_ASYNC_RESULT result{reinterpret_cast<DWORD_PTR>(&h), e.number};
      h.callback(&h, h.context, e.code, &result, sizeof result);
      break;
    }
    case StatusEvent::Info::None:
      h.callback(&h, h.context, e.code, nullptr, 0);
      break;
  }
}

// Runs the queued notifications outside the network library, so that the
// callback may call back into this interface or unwind a killed thread.
void DeliverEvents(InternetHandle& h) {
  // The queue is swapped out before notifying, so a callback that re-enters the interface may
  // queue new events. The next pass delivers those, and the loop ends only after a pass queues
  // nothing.
  RequestState& r = *h.request;
  while (!r.events.empty()) {
    std::vector<StatusEvent> batch;
    batch.swap(r.events);
    for (auto& e : batch) Notify(h, e);
  }
}

// Queue and QueueNumber only record an event. Nothing reaches the caller until DeliverEvents runs.
void Queue(RequestState& r, DWORD code, std::string text) {
  r.events.push_back({code, StatusEvent::Info::Text, std::move(text)});
}
void QueueNumber(RequestState& r, DWORD code, DWORD number) {
  r.events.push_back({code, StatusEvent::Info::Number, {}, number});
}

// Wakes a blocked poll when the calling thread is killed. The listener may
// run on another thread at any time while it is registered; the waker keeps
// it from touching a multi handle that is gone.
class KillWake {
public:
  // The listener holds its own shared_ptr to the Waker, so the Waker outlives this object if a
  // listener call is still running when it is destroyed.
  explicit KillWake(CURLM* multi) : waker_(std::make_shared<Waker>()) {
    waker_->multi = multi;
    auto waker = waker_;
    id_ = AddKillListener([waker] {
      std::lock_guard lock(waker->mutex);
      if (waker->multi) curl_multi_wakeup(waker->multi);
    });
  }
  // The listener is unregistered first, then multi is cleared under the Waker's mutex. A listener
  // call already running either wakes a multi handle that still exists or finds null.
  ~KillWake() {
    RemoveKillListener(id_);
    std::lock_guard lock(waker_->mutex);
    waker_->multi = nullptr;
  }
  KillWake(const KillWake&) = delete;
  KillWake& operator=(const KillWake&) = delete;

private:
  struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;
  };
  std::shared_ptr<Waker> waker_;
  int id_ = 0;
};

// Maps a transfer's result to the nearest interface error. Any result not listed becomes
// ERROR_INTERNET_CONNECTION_ABORTED.
DWORD ErrorFromCurl(CURL* easy, CURLcode code) {
  switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: {
      // The chain's verification result from the TLS library tells which certificate check failed.
      long verify = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      // A chain that passed (or was excused) leaves the library's own
      // check of the host name as the one that failed.
      if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED || verify == X509_V_ERR_HOSTNAME_MISMATCH ||
          verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    }
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

// Any 3xx except 304 Not Modified; e.g. 301, 302 and 307 count, while 304 and 200 do not.
bool IsRedirectStatus(int status) { return status >= 300 && status < 400 && status != 304; }

std::string SchemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  std::size_t slash = url.find('/');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return {};
  std::string s(url.substr(0, colon));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Called for each raw header line of each response in a send: 1xx heads, redirects, then the final
// head. Returning anything other than length makes the library stop the transfer, which is how a
// refused redirect ends it.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  std::size_t length = size * count;
  r.lastActivity = Clock::now();
  if (r.headersFinal) return length;  // trailers of a chunked body
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new head. If the previous head was a redirect with a Location, the
  // library is now following it, so REDIRECT is queued with the URL it currently targets.
  if (line.substr(0, 5) == "HTTP/") {
    if (!r.receiving) {
      r.receiving = true;
      r.events.push_back({INTERNET_STATUS_RECEIVING_RESPONSE, StatusEvent::Info::None, {}});
    }
    if (IsRedirectStatus(r.current.status) && r.current.HasHeader("Location")) {
      char* effective = nullptr;
      curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &effective);
      Queue(r, INTERNET_STATUS_REDIRECT, effective ? effective : "");
    }
    r.current = Response{};
    r.current.statusLine = std::string(line);
    internet::StatusLine parts = internet::SplitStatusLine(line);
    r.current.version = std::move(parts.version);
    r.current.status = parts.status;
    r.current.statusText = std::move(parts.text);
    return length;
  }
  if (line.empty()) {
    if (r.current.status < 200) return length;  // 1xx: the real answer follows
    // A redirect that the library will follow is not the final answer. Only a hop from https to
    // http is refused unless the flags allow it: returning 0 stops the transfer, and failError
    // tells FinishSend why.
    bool follow = !(r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    const std::string* location = r.current.Header("Location");
    if (follow && IsRedirectStatus(r.current.status) && location) {
      char* effective = nullptr;
      curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &effective);
      std::string from = SchemeOf(effective ? effective : "");
      std::string to = SchemeOf(*location);
      if (to.empty()) to = from;  // relative: same scheme
      if (from == "https" && to == "http" && !(r.flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP)) {
        r.failError = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
        return 0;
      }
      return length;
    }
    // An empty line closes the final head; it is copied to final so later queries see it.
    r.final = r.current;
    r.headersFinal = true;
    // Approximates the size of the head as received. E.g. "HTTP/1.1 200 OK" (15) with "A: b" gives
    // 15+4 + 1+1+4 = 25, matching 17 + 6 + 2 bytes on the wire.
    std::size_t bytes = r.final.statusLine.size() + 4;
    for (auto& h : r.final.headers) bytes += h.first.size() + h.second.size() + 4;
    QueueNumber(r, INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(bytes));
    return length;
  }
  // A line that starts with a space or tab continues the previous header and is joined to it with
  // one space.
  if ((line.front() == ' ' || line.front() == '\t') && !r.current.headers.empty()) {
    r.current.headers.back().second += " " + Trim(line);
    return length;
  }
  // A line without a colon is ignored rather than failing the transfer.
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    r.current.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return length;
}

// Body callback. It appends to the read buffer, and a full buffer pauses the transfer until
// InternetReadFile resumes it.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  std::size_t length = size * count;
  if (!r.headersFinal) {
    // Body bytes mean the answer is final whatever the headers suggested.
    r.final = r.current;
    r.headersFinal = true;
  }
  // With CURL_WRITEFUNC_PAUSE the library keeps this block and delivers it again after the resume,
  // so no body byte is lost.
  if (r.Buffered() >= kMaxBuffered) {
    r.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Bytes already read are erased only once they make up half the string or more, which spreads
  // the cost of erase. E.g. 64 KiB stored with 40 KiB read is compacted before the append, but 10
  // KiB read is not.
  if (r.bufferPos > 0 && r.bufferPos >= r.buffer.size() / 2) {
    r.buffer.erase(0, r.bufferPos);
    r.bufferPos = 0;
  }
  r.buffer.append(data, length);
  r.lastActivity = Clock::now();
  return length;
}

// Upload callback that feeds the bytes InternetWriteFile buffered, at most room bytes per call.
size_t OnRead(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  std::size_t room = size * count;
  std::size_t available = r.uploadBuffer.size() - r.uploadPos;
  if (available == 0) {
    // With nothing buffered, returning 0 ends the body once uploadTotal bytes are taken (e.g. 10
    // of 10). Otherwise the transfer pauses until more bytes are written.
    if (r.uploadTaken >= r.uploadTotal) return 0;
    r.uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  std::size_t n = std::min(room, available);
  std::memcpy(data, r.uploadBuffer.data() + r.uploadPos, n);
  r.uploadPos += n;
  r.uploadTaken += n;
  // When everything buffered has been handed over, the buffer empties, so it never grows past one
  // write's bytes.
  if (r.uploadPos == r.uploadBuffer.size()) {
    r.uploadBuffer.clear();
    r.uploadPos = 0;
  }
  r.lastActivity = Clock::now();
  return n;
}

// Fires because Configure turns on CURLOPT_VERBOSE. Only the outgoing head is kept; each head sent
// replaces the previous one, for HttpQueryInfo's request-header queries, and REQUEST_SENT reports
// its size.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    r.requestHead.assign(data, size);
    QueueNumber(r, INTERNET_STATUS_REQUEST_SENT, static_cast<DWORD>(size));
  }
  return 0;
}

// Socket factory, called for each connect attempt after the name is resolved, so the resolve
// events are queued here after the fact. RESOLVING_NAME gets the URL's host; NAME_RESOLVED and
// CONNECTING_TO_SERVER get the numeric address. pendingConnect holds that address until OnPrereq
// reports the connection made.
curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto& r = *static_cast<RequestState*>(user);
  char host[NI_MAXHOST] = {};
  getnameinfo(&address->addr, address->addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  Queue(r, INTERNET_STATUS_RESOLVING_NAME, [&] {
    char* url = nullptr;
    curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &url);
    internet::UrlParts parts;
    return url && internet::SplitUrl(url, parts) ? parts.host : std::string(host);
  }());
  Queue(r, INTERNET_STATUS_NAME_RESOLVED, host);
  Queue(r, INTERNET_STATUS_CONNECTING_TO_SERVER, host);
  r.pendingConnect = host;
  // SOCK_CLOEXEC keeps the socket out of child processes. A failed socket() returns -1, which the
  // library treats as a failed connect.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string EndpointKey(const char* address, const char* port) {
  return std::string(address) + " " + port;
}

// The local end of a socket as the connection map knows it; empty when the
// socket has none (it never got as far as a connect).
std::string LocalEndpointOf(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  // Numeric forms on both sides, so this key matches the one OnPrereq builds from the local
  // address and port the library reports.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  return EndpointKey(host, port);
}

// Runs inside the network library whenever it lets go of a socket, so the
// notifications are only queued here; the owner's next delivery reports
// them. A socket that never carried a request (a connect that failed, a
// connection whose last request is closed) is closed without a word.
int OnCloseSocket(void* user, curl_socket_t socket) {
  auto& tree = *static_cast<Tree*>(user);
  // Skips the getsockname and getnameinfo calls when no connection is tracked.
  if (!tree.connections.empty()) {
    auto it = tree.connections.find(LocalEndpointOf(socket));
    if (it != tree.connections.end()) {
      RequestState* owner = it->second;
      // The entry is erased here, so each socket reports its close once.
      tree.connections.erase(it);
      owner->events.push_back({INTERNET_STATUS_CLOSING_CONNECTION, StatusEvent::Info::None, {}});
      owner->events.push_back({INTERNET_STATUS_CONNECTION_CLOSED, StatusEvent::Info::None, {}});
    }
  }
  // Setting a close callback replaces the library's own close, so the socket must be closed here.
  return close(socket);
}

// A closed request no longer hears of the connections it used.
void ForgetConnections(RequestState& r) {
  auto& connections = r.tree->connections;
  for (auto it = connections.begin(); it != connections.end();) {
    // Every entry naming this request is removed, since one request may have used several
    // connections across sends and redirects.
    it = it->second == &r ? connections.erase(it) : std::next(it);
  }
}

// Called once a connection is made or taken from the cache, before each request goes out,
// including each redirect hop. The map entry names this request as the connection's latest user.
// CONNECTED_TO_SERVER is queued only after OnOpenSocket opened a socket for this send, so a reused
// connection reports only SENDING_REQUEST.
int OnPrereq(void* user, char* primaryIp, char* localIp, int, int localPort) {
  auto& r = *static_cast<RequestState*>(user);
  // New or reused, the connection now carries this request.
  if (localIp) r.tree->connections[EndpointKey(localIp, std::to_string(localPort).c_str())] = &r;
  r.connected = true;
  r.lastActivity = Clock::now();
  if (!r.pendingConnect.empty()) {
    Queue(r, INTERNET_STATUS_CONNECTED_TO_SERVER, primaryIp ? primaryIp : r.pendingConnect);
    r.pendingConnect.clear();
  }
  r.events.push_back({INTERNET_STATUS_SENDING_REQUEST, StatusEvent::Info::None, {}});
  return CURL_PREREQFUNC_OK;
}

// Certificate faults that the request's security flags excuse. The network
// library checks the peer after the handshake by the verification result,
// so an excused fault is cleared from it here.
int VerifyCertificate(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return ok;
  // The flags were stored in slot 0 of this SSL_CTX by OnSslContext for the transfer that set up
  // the connection.
  auto flags = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0)));
  int error = X509_STORE_CTX_get_error(store);
  bool excused = false;
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      // Unknown or self-signed issuers are excused only by SECURITY_FLAG_IGNORE_UNKNOWN_CA, and
      // bad dates only by SECURITY_FLAG_IGNORE_CERT_DATE_INVALID. Host name checks are left to
      // CURLOPT_SSL_VERIFYHOST.
      excused = flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      excused = flags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
      break;
    default:
      break;
  }
  if (!excused) return ok;
  // Clearing the error lets the handshake go on, and leaves X509_V_OK as the result the library
  // checks afterwards.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// Called with the SSL_CTX of a new TLS connection. It stores the security flags and adds
// VerifyCertificate while keeping the verify mode the library chose.
CURLcode OnSslContext(CURL*, void* context, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_ex_data(ctx, 0, user);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), VerifyCertificate);
  return CURLE_OK;
}

void RemoveFromMulti(InternetHandle& h) {
  RequestState& r = *h.request;
  if (r.easy && r.inMulti) {
    curl_multi_remove_handle(h.tree->multi, r.easy);
    r.inMulti = false;
  }
}

// Collects finished transfers of the session; each belongs to a request.
void ReadMultiMessages(Tree& tree) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(tree.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    RequestState* r = nullptr;
    // CURLINFO_PRIVATE gives back the RequestState that Configure stored, so a message for another
    // request of the session marks that request done, not the caller's.
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &r);
    if (!r) continue;
    r->done = true;
    r->result = msg->data.result;
  }
}

// What a call to Drive waits for. Connected: the library asked for upload bytes, or an answer came
// early. Headers: the final head. Body: unread body bytes. UploadTaken: the library took every
// buffered upload byte.
enum class Waiting { Connected, Headers, Body, UploadTaken };

bool Reached(const RequestState& r, Waiting what) {
  switch (what) {
    // uploadPaused means OnRead found nothing to send, so the transfer is ready for
    // InternetWriteFile.
    case Waiting::Connected: return r.uploadPaused || r.headersFinal;
    case Waiting::Headers: return r.headersFinal;
    case Waiting::Body: return r.Buffered() > 0;
    case Waiting::UploadTaken: return r.uploadBuffer.size() == r.uploadPos || r.headersFinal;
  }
  return false;
}

// Whether the request body is still going out. Progress of the body counts
// as activity, so that a long body sent steadily is no stall.
bool StillSending(RequestState& r) {
  // Not sending once an answer has come, when there is no body, or when there is no transfer. E.g.
  // bodyTotal 1000 with 400 reported sent is still sending, and a change since the last look
  // resets the stall timer.
  if (r.headersFinal || r.bodyTotal == 0 || r.easy == nullptr) return false;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(r.easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return false;
  if (sent != r.bodySent) {
    r.bodySent = sent;
    r.lastActivity = Clock::now();
  }
  return static_cast<std::uint64_t>(sent) < r.bodyTotal;
}

// Drives the session's transfers on the calling thread until the request
// reaches What or ends. False with the last error set when the handle was
// closed meanwhile. A request that stalls ends as timed out: beyond its send
// timeout while its body is going out, beyond its receive timeout
// otherwise. A kill of the calling thread throws ThreadKilled from here.
bool Drive(InternetHandle& h, Waiting what) {
  RequestState& r = *h.request;
  Tree& tree = *h.tree;
  // Registered for the whole drive, so a kill wakes curl_multi_poll at once instead of after up to
  // kPollMillis.
  KillWake wake(tree.multi);
  // Zero means the default for both timeouts, and an unset send timeout takes the receive timeout.
  // E.g. receive 5000 with send unset gives 5000 for both.
  DWORD receiveTimeout = h.Inherited(&Options::receiveTimeout).value_or(kDefaultReceiveTimeout);
  if (receiveTimeout == 0) receiveTimeout = kDefaultReceiveTimeout;
  DWORD sendTimeout = h.Inherited(&Options::sendTimeout).value_or(receiveTimeout);
  if (sendTimeout == 0) sendTimeout = receiveTimeout;
  r.lastActivity = Clock::now();
  for (;;) {
    // Events queued by earlier calls go out first. The closed check follows every delivery because
    // the callback may close the handle.
    DeliverEvents(h);
    if (h.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    // Runs with the tree's lock held; when it throws, Locked's destructor releases the lock during
    // unwinding.
    KillCheckpoint();
    if (Reached(r, what) || r.done) return true;
    int running = 0;
    // Advances every transfer of the session, not just this one. Their callbacks run here and only
    // record state or queue events.
    curl_multi_perform(tree.multi, &running);
    ReadMultiMessages(tree);
    DeliverEvents(h);
    if (h.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    if (Reached(r, what) || r.done) return true;
    const DWORD stallLimit = StillSending(r) ? sendTimeout : receiveTimeout;
    // A paused read is exempt because the caller, not the server, is then the slow side. Before
    // connected, the library's connect timeout applies instead.
    if (r.connected && !r.paused && Clock::now() - r.lastActivity > std::chrono::milliseconds(stallLimit)) {
      // Taking the transfer out of the multi handle closes its connection, and OnCloseSocket
      // queues the close events that the following delivery reports.
      RemoveFromMulti(h);
      r.done = true;
      r.result = CURLE_OPERATION_TIMEDOUT;
      DeliverEvents(h);  // the stalled connection has just been closed
      return true;
    }
    // Sleeps until socket activity, a wakeup from InternetCloseHandle or a kill, or kPollMillis.
    curl_multi_poll(tree.multi, nullptr, 0, kPollMillis, nullptr);
  }
}

// Clears the per-send state before a new send. The easy handle stays until Configure replaces it,
// and requestHead and the added headers are kept.
void ResetSend(InternetHandle& h) {
  RequestState& r = *h.request;
  RemoveFromMulti(h);
  r.sent = r.headersFinal = r.done = r.connected = r.receiving = r.paused = false;
  r.result = CURLE_OK;
  r.failError = 0;
  r.pendingConnect.clear();
  r.current = Response{};
  r.final = Response{};
  r.buffer.clear();
  r.bufferPos = 0;
  r.errorBuffer[0] = 0;
  r.uploading = r.uploadPaused = false;
  r.uploadBuffer.clear();
  r.uploadPos = 0;
  r.uploadTotal = r.uploadTaken = 0;
}

bool HasHeader(const HeaderList& list, std::string_view name) {
  for (auto& h : list) {
    if (EqualNoCase(h.first, name)) return true;
  }
  return false;
}

// Sets up the request's transfer for one send. Body, when given, is the
// request body; an upload instead pulls its body from InternetWriteFile.
DWORD Configure(InternetHandle& h, const HeaderList& sendHeaders, const std::string* body,
                std::uint64_t uploadTotal) {
  RequestState& r = *h.request;
  const InternetHandle& connection = *h.Connection();
  const InternetHandle& session = *h.Session();
  // A fresh transfer handle per send: resetting one keeps parts of the old
  // send's state (its cookie file list) alive. Connections live in the
  // session's multi handle, so they are reused all the same.
  if (r.easy) curl_easy_cleanup(r.easy);
  r.easy = curl_easy_init();
  if (!r.easy) return ERROR_NOT_ENOUGH_MEMORY;
  CURL* e = r.easy;
  bool secure = r.flags & INTERNET_FLAG_SECURE;
  std::string scheme = secure ? "https" : "http";
  // Port 0 means the scheme's default: 443 for a secure request, 80 otherwise.
  unsigned port = connection.port ? connection.port : (secure ? 443u : 80u);
  std::string host = connection.server;
  if (host.empty()) return ERROR_INTERNET_INVALID_URL;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || std::strchr("/?#@\\", c)) return ERROR_INTERNET_INVALID_URL;
  }
  std::string hostPart = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  std::string target = r.object.empty() ? "/" : r.object;
  // A target without a leading slash gets one; e.g. "index.html" becomes "/index.html", and an
  // empty target is "/".
  if (target.front() != '/') target = "/" + target;
  r.url = scheme + "://" + hostPart + ":" + std::to_string(port) + internet::EncodeRequestTarget(target);

  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  // ReadMultiMessages reads this back to find which request a finished transfer belongs to.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
  // Keeps the library from its signal-based timeouts, which do not mix with transfers run on
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorBuffer);
  // Only http and https, also for redirects, so a Location header cannot move the transfer to
  // another protocol.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &r);
  // Needed for the debug callback to be called at all.
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &r);
  // A connection keeps the close function of the transfer that opened it,
  // and may outlive that request, hence the session's data rather than r.
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, h.tree.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
  // A proxy's answer to the CONNECT tunnel is not passed to OnHeader, so it is never taken for the
  // response. A refused tunnel is read from CURLINFO_HTTP_CONNECTCODE instead.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   EqualNoCase(r.version, "HTTP/1.0") ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  if (!session.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, session.agent.c_str());
  if (!r.referrer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, r.referrer.c_str());

  // Verb and body.
  std::string verb = r.verb.empty() ? "GET" : r.verb;
  // An upload is sent as POST with a declared size and pulls its body through OnRead. For any
  // other verb the same body setup is used, and the verb is sent by name.
  if (r.uploading) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadTotal));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &r);
    if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // COPYPOSTFIELDS copies the body into the library, so the caller's string need not outlive the
    // send.
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body->c_str());
    if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "HEAD") {
    // NOBODY makes the library send HEAD and expect no body after the head.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  // Headers: the request's own, then this send's; the library's defaults
  // that the caller did not ask for are taken out.
  HeaderList all;
  if (!r.accept.empty()) all.emplace_back("Accept", r.accept);
  if (r.flags & INTERNET_FLAG_RELOAD) all.emplace_back("Cache-Control", "no-cache");
  if (r.flags & INTERNET_FLAG_PRAGMA_NOCACHE) all.emplace_back("Pragma", "no-cache");
  for (auto& x : r.added) all.push_back(x);
  for (auto& x : sendHeaders) all.push_back(x);
  if (r.headerList) {
    curl_slist_free_all(r.headerList);
    r.headerList = nullptr;
  }
  // A failed append keeps the list as it was, dropping only that line.
  auto add = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(r.headerList, line.c_str())) r.headerList = next;
  };
  // An empty value is written as "Name;", the library's form for sending a header without a value,
  // because "Name:" alone removes the header.
  for (auto& x : all) add(x.second.empty() ? x.first + ";" : x.first + ": " + x.second);
  if (!HasHeader(all, "Accept")) add("Accept:");
  if (!HasHeader(all, "Expect")) add("Expect:");
  if ((body || r.uploading) && !HasHeader(all, "Content-Type")) add("Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);

  // Connection reuse, cookies, redirects.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, (r.flags & INTERNET_FLAG_KEEP_CONNECTION) ? 0L : 1L);
  if (!(r.flags & INTERNET_FLAG_NO_COOKIES) && h.tree->share) {
    curl_easy_setopt(e, CURLOPT_SHARE, h.tree->share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);

  // Credentials.
  std::string user = h.Inherited(&Options::user).value_or(connection.user);
  std::string password = h.Inherited(&Options::password).value_or(connection.password);
  // Credentials set by option on the request, connection or session win over those given to
  // InternetConnect. Only Basic authentication is offered, and INTERNET_FLAG_NO_AUTH turns it off.
  if (!(r.flags & INTERNET_FLAG_NO_AUTH) && (!user.empty() || !password.empty())) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
  }

  // Proxy.
  switch (session.accessType) {
    case INTERNET_OPEN_TYPE_DIRECT:
      // An empty proxy string turns off every proxy, including those the environment names.
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
    case INTERNET_OPEN_TYPE_PROXY: {
      std::string proxy = internet::ProxyForScheme(session.proxy, scheme);
      bool bypass = proxy.empty() || internet::HostInBypassList(host, session.bypass);
      std::string text = bypass ? std::string() : (proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
      curl_easy_setopt(e, CURLOPT_PROXY, text.c_str());
      break;
    }
    default:
      break;  // the environment's proxy settings, read by the library
  }
  std::string proxyUser = h.Inherited(&Options::proxyUser).value_or("");
  std::string proxyPassword = h.Inherited(&Options::proxyPassword).value_or("");
  if (!proxyUser.empty() || !proxyPassword.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
  }

  // Certificates.
  DWORD security = h.Inherited(&Options::securityFlags).value_or(0);
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID) security |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // Level 2 checks the host name against the certificate; 0 skips that check when the CN flag is
  // set. The peer's chain is always verified, with excuses only through VerifyCertificate.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, (security & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  if (security & (SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID)) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(static_cast<std::uintptr_t>(security)));
    // A reused connection was checked under other flags.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }

  DWORD connectTimeout = h.Inherited(&Options::connectTimeout).value_or(kDefaultConnectTimeout);
  // A connect timeout of zero means the default of 60 seconds.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout ? connectTimeout : kDefaultConnectTimeout));
  return ERROR_SUCCESS;
}

// The failure of a send that got no final answer. A proxy that refused the
// tunnel with 407 is presented as that answer, so that the caller can log in.
bool PresentTunnelRefusal(RequestState& r) {
  long connectCode = 0;
  curl_easy_getinfo(r.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode != 407) return false;
  r.final = Response{};
  r.final.statusLine = "HTTP/1.1 407 Proxy Authentication Required";
  r.final.version = "HTTP/1.1";
  r.final.status = 407;
  r.final.statusText = "Proxy Authentication Required";
  // headersFinal lets FinishSend mark the request sent, so HttpQueryInfo returns 407 and the
  // caller may set proxy credentials and send again.
  r.headersFinal = true;
  return true;
}

// Waits for the final head. Without one, and unless the proxy refused the tunnel, the error is a
// callback's failError, else the mapped transfer result, else ERROR_HTTP_INVALID_SERVER_RESPONSE
// for a transfer that ended cleanly with no head.
BOOL FinishSend(InternetHandle& h) {
  RequestState& r = *h.request;
  if (!Drive(h, Waiting::Headers)) return kFalse;
  if (!r.headersFinal && !PresentTunnelRefusal(r)) {
    DWORD error = r.failError ? r.failError : ErrorFromCurl(r.easy, r.result);
    if (error == ERROR_SUCCESS) error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    lastResponseInfo = r.errorBuffer[0] ? r.errorBuffer : curl_easy_strerror(r.result);
    RemoveFromMulti(h);
    return Fail(error);
  }
  r.sent = true;
  // REQUEST_COMPLETE carries an async result with error 0.
  r.events.push_back({INTERNET_STATUS_REQUEST_COMPLETE, StatusEvent::Info::AsyncResult, {}, 0});
  DeliverEvents(h);
  return kTrue;
}

// First half of every send: it resets, parses the extra headers, configures and adds the transfer,
// but does not drive it. A header length of -1 means the text ends at its terminating zero.
BOOL StartSend(InternetHandle& h, const char* headers, DWORD headersLength, const std::string* body,
               bool upload, std::uint64_t uploadTotal) {
  RequestState& r = *h.request;
  ResetSend(h);
  // An offline session fails every send with ERROR_FILE_NOT_FOUND before any network work.
  if (h.Session()->sessionFlags & INTERNET_FLAG_OFFLINE) return Fail(ERROR_FILE_NOT_FOUND);
  HeaderList sendHeaders;
  if (headers) {
    std::string_view text = headersLength == static_cast<DWORD>(-1) ? std::string_view(headers)
                                                                     : std::string_view(headers, headersLength);
    if (!ParseHeaderLines(text, sendHeaders)) return Fail(ERROR_HTTP_INVALID_HEADER);
  }
  r.uploading = upload;
  r.uploadTotal = uploadTotal;
  // The body length that StillSending compares against: the declared upload total, the form data's
  // size, or 0.
  r.bodyTotal = upload ? uploadTotal : body ? body->size() : 0;
  r.bodySent = 0;
  if (DWORD error = Configure(h, sendHeaders, body, uploadTotal)) return Fail(error);
  if (curl_multi_add_handle(h.tree->multi, r.easy) != CURLM_OK) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  r.inMulti = true;
  return kTrue;
}

void CloseLocked(InternetHandle& h) {
  // Children close first. The loop runs over a copy because each child removes itself from this
  // list.
  for (InternetHandle* child : std::vector<InternetHandle*>(h.children)) CloseLocked(*child);
  h.closed = true;
  // Before anything can throw: the connection map must not keep a request
  // that may be freed. A connection that taking an unfinished transfer out
  // closes therefore reports nothing to a handle that is going away.
  if (h.request) ForgetConnections(*h.request);
  // HANDLE_CLOSING is delivered at once, with the tree's lock held, while the handle is still
  // registered.
  Notify(h, {INTERNET_STATUS_HANDLE_CLOSING, StatusEvent::Info::Handle, {}});
  if (h.request) {
    RemoveFromMulti(h);
    if (h.request->easy) {
      curl_easy_cleanup(h.request->easy);
      h.request->easy = nullptr;
    }
  }
  if (h.parent) {
    auto& siblings = h.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &h), siblings.end());
  }
  std::lock_guard lock(registryMutex);
  // Removing the registry's reference lets the handle be freed once the caller's Lookup copy and
  // any child's parent pointer are gone.
  Registry().erase(&h);
}

// The raw pointer returned is the caller's handle. The registry's shared_ptr keeps the object
// alive until InternetCloseHandle.
HINTERNET Register(std::shared_ptr<InternetHandle> handle) {
  HINTERNET raw = handle.get();
  std::lock_guard lock(registryMutex);
  Registry().emplace(raw, std::move(handle));
  return raw;
}

// Option text may come with or without a terminating zero; the copy stops at the first zero within
// length, e.g. "bob\0xx" with length 6 gives "bob".
std::string CopyText(const void* buffer, DWORD length) {
  const char* text = static_cast<const char*>(buffer);
  if (!text) return {};
  std::string s(text, length);
  std::size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  return s;
}

// On success the length excludes the terminator; when the buffer is too small, the length returned
// includes it. E.g. "abc" needs 4: a 4-byte buffer gets "abc\0" and length 3.
BOOL ReturnText(const std::string& text, void* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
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

// Same contract as ReturnText for one DWORD: a short buffer fails with the size needed.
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

// A query level indexes this table. Null entries are levels with no header name, which
// HttpQueryInfo refuses as an invalid query.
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
  return level < std::size(names) ? names[level] : nullptr;
}

// Splits the head kept by OnDebug into its request line, stored as statusLine, and its headers. If
// any header line fails to parse, all of them are dropped and only the line is kept.
Response ParseRequestHead(const std::string& head) {
  Response req;
  std::string_view text(head);
  std::size_t end = text.find("\r\n");
  req.statusLine = std::string(text.substr(0, end));
  if (end != std::string_view::npos) {
    HeaderList headers;
    if (ParseHeaderLines(text.substr(end + 2), headers)) req.headers = std::move(headers);
  }
  return req;
}

}  // namespace

// Creates the root handle and the session's Tree. Only the preconfigured, direct and named-proxy
// access types are accepted, and a named proxy needs a non-empty proxy string.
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
  h->tree = std::make_shared<Tree>();
  if (!h->tree->multi) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->agent = HeaderSafe(agent);
  h->accessType = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    // The proxy and bypass lists are stored as given and read per send by Configure.
    h->proxy = proxy;
    h->bypass = proxyBypass ? proxyBypass : "";
  }
  h->sessionFlags = flags;
  return Register(std::move(h));
}

// Changes only this handle. Handles created under it afterwards copy the callback; existing
// children keep theirs.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return INTERNET_INVALID_STATUS_CALLBACK;
  INTERNET_STATUS_CALLBACK previous = l.handle->callback;
  l.handle->callback = callback;
  return previous;
}

// Makes no network contact. It stores the server, port and credentials for Configure, and accepts
// only the HTTP service.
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
  l.handle->children.push_back(h.get());
  InternetHandle& ref = *h;
  HINTERNET result = Register(std::move(h));
  // HANDLE_CREATED is delivered after registration with the session's lock held, so the callback
  // may already use the new handle.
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
  r.verb = verb && *verb ? verb : "GET";
  // Each character of the verb must be a token character; e.g. "PROPFIND" passes and "GE T" fails.
  // The refused handle is dropped without ever being registered.
  for (char c : r.verb) {
    if (!IsToken(std::string(1, c))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  r.object = objectName ? objectName : "";
  r.version = version ? version : "";
  r.referrer = HeaderSafe(referrer);
  // Accept types are joined with ", ", and empty entries are skipped; the list ends at a null
  // pointer.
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

// Options are stored on the handle given and reach its descendants through Inherited. Number
// options need a buffer of at least one DWORD.
BOOL InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD bufferLength) {
  Locked l = Acquire(handle, std::nullopt);
  if (!l) return kFalse;
  Options& o = l.handle->options;
  auto number = [&](std::optional<DWORD>& field) -> BOOL {
    if (!buffer || bufferLength < sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    DWORD value;
    std::memcpy(&value, buffer, sizeof value);
    field = value;
    return kTrue;
  };
  // Text options take no length check; a null buffer stores an empty text, which still counts as
  // set.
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
      std::memcpy(&l.handle->context, buffer, sizeof(DWORD_PTR));
      return kTrue;
    case INTERNET_OPTION_USER_AGENT:
      if (l.handle->kind != Kind::Session) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      l.handle->agent = HeaderSafe(CopyText(buffer, bufferLength).c_str());
      return kTrue;
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

// Each value is the nearest one set up the chain, or the fallback when none is.
BOOL InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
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
      // SECURITY_FLAG_SECURE is added for a request opened with INTERNET_FLAG_SECURE.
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
      // The library's effective URL, after any redirects; otherwise the URL built for the last
      // send, which is empty before any send.
      if (h.request->easy) curl_easy_getinfo(h.request->easy, CURLINFO_EFFECTIVE_URL, &effective);
      return ReturnText(effective ? effective : h.request->url, buffer, bufferLength);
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

// Always succeeds: Linux keeps no offline switch to turn off.
BOOL InternetGoOnline(const char*, void*, DWORD) { return kTrue; }

// Headers are kept in the request's added list and sent with every later send. Only lines of the
// same call before a failure stay applied.
BOOL HttpAddRequestHeaders(HINTERNET request, const char* headers, DWORD headersLength, DWORD modifiers) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  std::string_view text =
      headersLength == static_cast<DWORD>(-1) ? std::string_view(headers) : std::string_view(headers, headersLength);
  HeaderList lines;
  if (!ParseHeaderLines(text, lines)) return Fail(ERROR_HTTP_INVALID_HEADER);
  HeaderList& added = l.handle->request->added;
  for (auto& line : lines) {
    auto same = [&](const std::pair<std::string, std::string>& x) { return EqualNoCase(x.first, line.first); };
    bool exists = std::any_of(added.begin(), added.end(), same);
    // REPLACE removes every header of the name and adds the new line unless its value is empty, so
    // "X-A:" deletes each X-A. Without ADD, a name not yet present is skipped. ADD_IF_NEW fails on
    // an existing name, COALESCE appends to the first match, and otherwise the line is appended,
    // duplicates allowed.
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
        it->second += (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
        it->second += line.second;
      }
    } else {
      added.push_back(line);
    }
  }
  return kTrue;
}

// Sends and waits for the final head on the calling thread. Optional data is copied into the body;
// a null or empty one sends no body.
BOOL HttpSendRequest(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                     DWORD optionalLength) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  std::optional<std::string> body;
  if (optional && optionalLength) body.emplace(static_cast<const char*>(optional), optionalLength);
  if (!StartSend(*l.handle, headers, headersLength, body ? &*body : nullptr, false, 0)) return kFalse;
  return FinishSend(*l.handle);
}

// Starts an upload of dwBufferTotal bytes and waits until the library asks for body bytes or an
// answer comes early. The body then goes through InternetWriteFile, and HttpEndRequest completes
// the send.
BOOL HttpSendRequestEx(HINTERNET request, INTERNET_BUFFERS* buffersIn, INTERNET_BUFFERS*, DWORD, DWORD_PTR) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  const char* headers = buffersIn ? buffersIn->lpcszHeader : nullptr;
  DWORD headersLength = buffersIn ? buffersIn->dwHeadersLength : 0;
  // A header length of 0 is taken to mean a zero-terminated text.
  if (headers && headersLength == 0) headersLength = static_cast<DWORD>(std::strlen(headers));
  std::uint64_t total = buffersIn ? buffersIn->dwBufferTotal : 0;
  if (!StartSend(*l.handle, headers, headersLength, nullptr, true, total)) return kFalse;
  RequestState& r = *l.handle->request;
  if (!Drive(*l.handle, Waiting::Connected)) return kFalse;
  // A transfer that ended with no head at all, such as a failed resolve or connect, fails here. An
  // early answer is left for HttpEndRequest to present.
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
  // Room is what the declared total still expects beyond the bytes already buffered; e.g. total
  // 100, 60 taken and 10 buffered gives 30. Bytes past that are cut, and a write with no room
  // succeeds with 0 written.
  std::uint64_t room = r.uploadTotal - r.uploadTaken - (r.uploadBuffer.size() - r.uploadPos);
  DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(numberOfBytesToWrite, room));
  if (n == 0) return kTrue;
  r.uploadBuffer.append(static_cast<const char*>(buffer), n);
  // A transfer paused for lack of data resumes now that there is some.
  if (r.uploadPaused) {
    r.uploadPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  // Waits until the library has taken every buffered byte, so no more than one write's bytes are
  // ever held.
  if (!Drive(*l.handle, Waiting::UploadTaken)) return kFalse;
  // Only a transfer that ended in an error before any answer fails the write; an early answer is
  // reported by HttpEndRequest.
  if (r.done && !r.headersFinal && r.result != CURLE_OK) {
    lastResponseInfo = r.errorBuffer;
    return Fail(ErrorFromCurl(r.easy, r.result));
  }
  *numberOfBytesWritten = n;
  return kTrue;
}

// Resumes a paused upload so that OnRead can end the body once every declared byte is taken, then
// finishes like HttpSendRequest.
BOOL HttpEndRequest(HINTERNET request, INTERNET_BUFFERS*, DWORD, DWORD_PTR) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  RequestState& r = *l.handle->request;
  // A transfer that has already ended is accepted, so an early answer or a failure is reported
  // through FinishSend.
  if (!r.uploading || (!r.inMulti && !r.done)) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (r.uploadPaused) {
    r.uploadPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  return FinishSend(*l.handle);
}

// Answers from the final response head, or, with the request-headers flag, from the last head the
// library sent. The level picks a fixed field, the raw head, a known header, or a custom name read
// from the buffer itself.
BOOL HttpQueryInfo(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  RequestState& r = *l.handle->request;
  DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
  DWORD modifiers = infoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
  bool ofRequest = modifiers & HTTP_QUERY_FLAG_REQUEST_HEADERS;
  // Answers as a SYSTEMTIME are not supported.
  if (modifiers & HTTP_QUERY_FLAG_SYSTEMTIME) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  // The response must exist (after a send) or, for request headers, a head must have gone out.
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
        // The version is the last word of the request line; e.g. "GET / HTTP/1.1" gives
        // "HTTP/1.1".
        std::size_t sp = source.statusLine.rfind(' ');
        value = sp == std::string::npos ? std::string() : source.statusLine.substr(sp + 1);
      } else {
        value = source.version;
      }
      break;
    case HTTP_QUERY_REQUEST_METHOD:
      value = r.verb;
      break;
    // The head is rebuilt from the parsed parts, so folded lines come back as one line each.
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      value = source.statusLine + "\r\n";
      for (auto& h : source.headers) value += h.first + ": " + h.second + "\r\n";
      value += "\r\n";
      break;
    // Each line is followed by a zero, and ReturnText adds one more, so the list ends in two
    // zeros.
    case HTTP_QUERY_RAW_HEADERS:
      value = source.statusLine;
      value.push_back('\0');
      for (auto& h : source.headers) {
        value += h.first + ": " + h.second;
        value.push_back('\0');
      }
      break;
    case HTTP_QUERY_CUSTOM:
      if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
      // The custom name is read from the same buffer the answer then overwrites.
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
  // Index counts occurrences of the name from 0. On success it advances, so repeated calls walk
  // duplicates: two Set-Cookie headers are read with 0 then 1, and 2 fails with
  // ERROR_HTTP_HEADER_NOT_FOUND.
  if (isHeader) {
    DWORD seen = 0;
    bool found = false;
    for (auto& h : source.headers) {
      if (!EqualNoCase(h.first, name)) continue;
      if (seen++ == wanted) {
        value = h.second;
        found = true;
        break;
      }
    }
    if (!found) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  BOOL ok;
  // Only leading decimal digits count; e.g. "42abc" gives 42 and "" gives 0.
  if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
    DWORD number = 0;
    for (char c : value) {
      if (c < '0' || c > '9') break;
      number = number * 10 + static_cast<DWORD>(c - '0');
    }
    ok = ReturnNumber(number, buffer, bufferLength);
  } else {
    ok = ReturnText(value, buffer, bufferLength);
  }
  // Only header lookups move the index; fixed fields leave it as it was.
  if (ok && isHeader && index) *index = wanted + 1;
  return ok;
}

// Drives until at least one byte is buffered or the body ends, then returns what is buffered, up
// to the size asked for. Success with 0 bytes read means the body is complete.
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) {
  Locked l = Acquire(request, Kind::Request);
  if (!l) return kFalse;
  if (!numberOfBytesRead || (!buffer && numberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  *numberOfBytesRead = 0;
  InternetHandle& h = *l.handle;
  RequestState& r = *h.request;
  if (!r.sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (numberOfBytesToRead == 0) return kTrue;
  // A paused transfer with nothing buffered could never bring the bytes Drive waits for, so it is
  // resumed first.
  if (r.Buffered() == 0 && r.paused) {
    r.paused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  if (!Drive(h, Waiting::Body)) return kFalse;
  std::size_t n = std::min<std::size_t>(numberOfBytesToRead, r.Buffered());
  if (n > 0) {
    std::memcpy(buffer, r.buffer.data() + r.bufferPos, n);
    r.bufferPos += n;
    if (r.bufferPos == r.buffer.size()) {
      r.buffer.clear();
      r.bufferPos = 0;
    }
    // The transfer resumes only after the buffer drops below half of kMaxBuffered (32 KiB), so it
    // does not pause and resume on every small read.
    if (r.paused && r.Buffered() < kMaxBuffered / 2) {
      r.paused = false;
      curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
    *numberOfBytesRead = static_cast<DWORD>(n);
    return kTrue;
  }
  // The body has ended: completely, or broken off.
  RemoveFromMulti(h);
  // A body that ended cleanly reads as 0 bytes with success; the transfer is already out of the
  // multi handle.
  if (r.result == CURLE_OK) return kTrue;
  lastResponseInfo = r.errorBuffer[0] ? r.errorBuffer : curl_easy_strerror(r.result);
  DWORD error = ErrorFromCurl(r.easy, r.result);
  // A body broken off after a valid head is reported as a reset connection rather than an invalid
  // response.
  if (error == ERROR_HTTP_INVALID_SERVER_RESPONSE) error = ERROR_INTERNET_CONNECTION_RESET;
  return Fail(error);
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto h = Lookup(handle);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  // Mark first and wake the session, so that a call blocked on this handle
  // in another thread lets go of the lock.
  bool wasClosed = h->closed.exchange(true);
  // The first close wins; a second close of the same handle, even racing on another thread, fails
  // as invalid.
  if (wasClosed) return Fail(ERROR_INVALID_HANDLE);
  // Wakes a poll in any thread's Drive, which then sees the handle closed, fails and lets go of
  // the lock.
  curl_multi_wakeup(h->tree->multi);
  // Waits for that call to release the lock, so the handle is not torn down under it.
  std::lock_guard lock(h->tree->mutex);
  CloseLocked(*h);
  return kTrue;
}

// Splits a URL into the caller's URL_COMPONENTS. For each part, a length of 0 means not wanted, a
// buffer receives a copy (decoded when asked for and allowed), and a null pointer with a nonzero
// length receives a pointer into url with the part's length.
BOOL InternetCrackUrl(const char* url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components) {
  if (!url || !components) return Fail(ERROR_INVALID_PARAMETER);
  // A URL length of 0 means the text ends at its terminating zero.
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
  // Each search starts after the previous part, so that e.g. a host equal to the user name is
  // found at its own place. An empty part gives npos, and its pointer is then null.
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
    // Checks every buffer before writing any, so a failure leaves the caller's record unchanged.
    if (f.length == 0) continue;
    if (f.pointer) {
      std::string v = decode && f.decodable ? internet::DecodeEscapes(f.value) : f.value;
      if (f.length < v.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
    } else if (decode && f.decodable) {
      // Decoding needs a buffer: a pointer into url can only show the text as written.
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
      // A part whose text was not found in url gets a null pointer but still its length.
      f.pointer = f.offset == std::string_view::npos ? nullptr : const_cast<char*>(url + f.offset);
      f.length = static_cast<DWORD>(f.value.size());
    }
  }
  components->nScheme = scheme;
  // Port 0 in the URL means the scheme's default; for file and unknown schemes that default is 0.
  components->nPort = parts.port ? static_cast<INTERNET_PORT>(parts.port) : defaultPort;
  return kTrue;
}

// Text of the calling thread's last failed send, upload or read: the library's error buffer, or
// its generic message for the result. error is always set to 0.
BOOL InternetGetLastResponseInfo(DWORD* error, char* buffer, DWORD* bufferLength) {
  if (error) *error = 0;
  return ReturnText(lastResponseInfo, buffer, bufferLength);
}

}  // namespace qorv::platform
