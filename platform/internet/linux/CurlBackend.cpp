// The libcurl backend of the internet client.
//
// What is where, in this order: the library's start, status notifications
// (queued inside the library, delivered outside it) and the error codes of
// failed transfers; the library's callbacks (header, body, upload, debug,
// socket open, prerequest, socket close, certificate check); the drive of
// the session's multi handle on the calling thread; a request's
// configuration for one send, one function per section; the start and the
// end of a send.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/internet/linux/CurlBackend.h"
#include "platform/internet/InternetUrl.h"
#include "platform/messages/Threads.h"

namespace qorv::platform::internet {

namespace {

// How long one wait of the poll loop may last; kills and closes wake it
// earlier, so this only bounds the time between timeout checks.
constexpr int kPollMillis = 100;
constexpr long kMaxRedirects = 10;

}  // namespace

// ---------------------------------------------------------------------------
// The library's start, status notifications, the error codes of failures.

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before libcurl starts TLS, whose library state must outlive the
    // transfer threads.
    StartCryptoLibrary();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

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

namespace {

// Runs the queued notifications outside the network library, so that the
// callback may call back into this interface or unwind a killed thread.
void DeliverEvents(InternetHandle& h) {
  RequestState& r = *h.request;
  while (!r.events.empty()) {
    std::vector<StatusEvent> batch;
    batch.swap(r.events);
    for (auto& e : batch) Notify(h, e);
  }
}

void Queue(RequestState& r, DWORD code, std::string text) {
  r.events.push_back({code, StatusEvent::Info::Text, std::move(text)});
}
void QueueNumber(RequestState& r, DWORD code, DWORD number) {
  r.events.push_back({code, StatusEvent::Info::Number, {}, number});
}

}  // namespace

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

// ---------------------------------------------------------------------------
// The library's callbacks. They run inside the network library: they only
// record and queue, and never call the status callback.

namespace {

bool IsRedirectStatus(int status) { return status >= 300 && status < 400 && status != 304; }

std::string SchemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  std::size_t slash = url.find('/');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return {};
  std::string s(url.substr(0, colon));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  std::size_t length = size * count;
  r.lastActivity = Clock::now();
  if (r.headersFinal) return length;  // trailers of a chunked body
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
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
    r.final = r.current;
    r.headersFinal = true;
    std::size_t bytes = r.final.statusLine.size() + 4;
    for (auto& h : r.final.headers) bytes += h.first.size() + h.second.size() + 4;
    QueueNumber(r, INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(bytes));
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !r.current.headers.empty()) {
    r.current.headers.back().second += " " + Trim(line);
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    r.current.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return length;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  std::size_t length = size * count;
  if (!r.headersFinal) {
    // Body bytes mean the answer is final whatever the headers suggested.
    r.final = r.current;
    r.headersFinal = true;
  }
  if (r.Buffered() >= kMaxBuffered) {
    r.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r.bufferPos > 0 && r.bufferPos >= r.buffer.size() / 2) {
    r.buffer.erase(0, r.bufferPos);
    r.bufferPos = 0;
  }
  r.buffer.append(data, length);
  r.lastActivity = Clock::now();
  return length;
}

size_t OnRead(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  std::size_t room = size * count;
  std::size_t available = r.uploadBuffer.size() - r.uploadPos;
  if (available == 0) {
    if (r.uploadTaken >= r.uploadTotal) return 0;
    r.uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  std::size_t n = std::min(room, available);
  std::memcpy(data, r.uploadBuffer.data() + r.uploadPos, n);
  r.uploadPos += n;
  r.uploadTaken += n;
  if (r.uploadPos == r.uploadBuffer.size()) {
    r.uploadBuffer.clear();
    r.uploadPos = 0;
  }
  r.lastActivity = Clock::now();
  return n;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto& r = *static_cast<RequestState*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    r.requestHead.assign(data, size);
    QueueNumber(r, INTERNET_STATUS_REQUEST_SENT, static_cast<DWORD>(size));
  }
  return 0;
}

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
  if (!tree.connections.empty()) {
    auto it = tree.connections.find(LocalEndpointOf(socket));
    if (it != tree.connections.end()) {
      RequestState* owner = it->second;
      tree.connections.erase(it);
      owner->events.push_back({INTERNET_STATUS_CLOSING_CONNECTION, StatusEvent::Info::None, {}});
      owner->events.push_back({INTERNET_STATUS_CONNECTION_CLOSED, StatusEvent::Info::None, {}});
    }
  }
  return close(socket);
}

}  // namespace

void ForgetConnections(RequestState& r) {
  auto& connections = r.tree->connections;
  for (auto it = connections.begin(); it != connections.end();) {
    it = it->second == &r ? connections.erase(it) : std::next(it);
  }
}

namespace {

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
  auto flags = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0)));
  int error = X509_STORE_CTX_get_error(store);
  bool excused = false;
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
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
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode OnSslContext(CURL*, void* context, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_ex_data(ctx, 0, user);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), VerifyCertificate);
  return CURLE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Driving the session's multi handle.

void RemoveFromMulti(InternetHandle& h) {
  RequestState& r = *h.request;
  if (r.easy && r.inMulti) {
    curl_multi_remove_handle(h.tree->multi, r.easy);
    r.inMulti = false;
  }
}

namespace {

// Wakes a blocked poll when the calling thread is killed. The listener may
// run on another thread at any time while it is registered; the waker keeps
// it from touching a multi handle that is gone.
class KillWake {
public:
  explicit KillWake(CURLM* multi) : waker_(std::make_shared<Waker>()) {
    waker_->multi = multi;
    auto waker = waker_;
    id_ = AddKillListener([waker] {
      std::lock_guard lock(waker->mutex);
      if (waker->multi) curl_multi_wakeup(waker->multi);
    });
  }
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

// Collects finished transfers of the session; each belongs to a request.
void ReadMultiMessages(Tree& tree) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(tree.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    RequestState* r = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &r);
    if (!r) continue;
    r->done = true;
    r->result = msg->data.result;
  }
}

bool Reached(const RequestState& r, Waiting what) {
  switch (what) {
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
  if (r.headersFinal || r.bodyTotal == 0 || r.easy == nullptr) return false;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(r.easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return false;
  if (sent != r.bodySent) {
    r.bodySent = sent;
    r.lastActivity = Clock::now();
  }
  return static_cast<std::uint64_t>(sent) < r.bodyTotal;
}

}  // namespace

bool Drive(InternetHandle& h, Waiting what) {
  RequestState& r = *h.request;
  Tree& tree = *h.tree;
  KillWake wake(tree.multi);
  DWORD receiveTimeout = h.Inherited(&Options::receiveTimeout).value_or(kDefaultReceiveTimeout);
  if (receiveTimeout == 0) receiveTimeout = kDefaultReceiveTimeout;
  DWORD sendTimeout = h.Inherited(&Options::sendTimeout).value_or(receiveTimeout);
  if (sendTimeout == 0) sendTimeout = receiveTimeout;
  r.lastActivity = Clock::now();
  for (;;) {
    DeliverEvents(h);
    if (h.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    KillCheckpoint();
    if (Reached(r, what) || r.done) return true;
    int running = 0;
    curl_multi_perform(tree.multi, &running);
    ReadMultiMessages(tree);
    DeliverEvents(h);
    if (h.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    if (Reached(r, what) || r.done) return true;
    const DWORD stallLimit = StillSending(r) ? sendTimeout : receiveTimeout;
    if (r.connected && !r.paused && Clock::now() - r.lastActivity > std::chrono::milliseconds(stallLimit)) {
      RemoveFromMulti(h);
      r.done = true;
      r.result = CURLE_OPERATION_TIMEDOUT;
      DeliverEvents(h);  // the stalled connection has just been closed
      return true;
    }
    curl_multi_poll(tree.multi, nullptr, 0, kPollMillis, nullptr);
  }
}

// ---------------------------------------------------------------------------
// A request's configuration for one send.

namespace {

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
  r.credentialsSent = false;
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

// The request's URL from its connection: scheme by INTERNET_FLAG_SECURE,
// the scheme's port unless the connection names one, the object as the
// request target. A host that could not stand in a URL fails it.
DWORD ConfigureUrl(RequestState& r, const InternetHandle& connection, bool secure, const std::string& scheme) {
  unsigned port = connection.port ? connection.port : (secure ? 443u : 80u);
  std::string host = connection.server;
  if (host.empty()) return ERROR_INTERNET_INVALID_URL;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || std::strchr("/?#@\\", c)) return ERROR_INTERNET_INVALID_URL;
  }
  std::string hostPart = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  std::string target = r.object.empty() ? "/" : r.object;
  if (target.front() != '/') target = "/" + target;
  r.url = scheme + "://" + hostPart + ":" + std::to_string(port) + internet::EncodeRequestTarget(target);
  return ERROR_SUCCESS;
}

// The URL, the library's callbacks, the HTTP version, agent and referrer.
void ConfigureTransfer(InternetHandle& h, const InternetHandle& session) {
  RequestState& r = *h.request;
  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorBuffer);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  // Each receive call takes what the socket holds up to this much: fewer
  // calls, and fewer acknowledgements to answer, than the library's 16 KiB.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBlock);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &r);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &r);
  // A connection keeps the close function of the transfer that opened it,
  // and may outlive that request, hence the session's data rather than r.
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, h.tree.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   EqualNoCase(r.version, "HTTP/1.0") ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  if (!session.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, session.agent.c_str());
  if (!r.referrer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, r.referrer.c_str());
}

// Verb and body.
void ConfigureVerbAndBody(RequestState& r, const std::string* body, std::uint64_t uploadTotal) {
  CURL* e = r.easy;
  std::string verb = r.verb.empty() ? "GET" : r.verb;
  if (r.uploading) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadTotal));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &r);
    if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body->c_str());
    if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
}

// Headers: the request's own, then this send's; the library's defaults
// that the caller did not ask for are taken out.
void ConfigureHeaders(RequestState& r, const HeaderList& sendHeaders, const std::string* body) {
  CURL* e = r.easy;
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
  auto add = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(r.headerList, line.c_str())) r.headerList = next;
  };
  for (auto& x : all) add(x.second.empty() ? x.first + ";" : x.first + ": " + x.second);
  if (!HasHeader(all, "Accept")) add("Accept:");
  if (!HasHeader(all, "Expect")) add("Expect:");
  if ((body || r.uploading) && !HasHeader(all, "Content-Type")) add("Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);
}

// Connection reuse, cookies, redirects.
void ConfigureReuseCookiesAndRedirects(InternetHandle& h) {
  RequestState& r = *h.request;
  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, (r.flags & INTERNET_FLAG_KEEP_CONNECTION) ? 0L : 1L);
  if (!(r.flags & INTERNET_FLAG_NO_COOKIES) && h.tree->share) {
    curl_easy_setopt(e, CURLOPT_SHARE, h.tree->share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
}

// The server credentials a send of the request may carry; empty when it
// holds none or INTERNET_FLAG_NO_AUTH says to send none.
std::pair<std::string, std::string> ServerCredentials(const InternetHandle& h) {
  const InternetHandle& connection = *h.Connection();
  std::string user = h.Inherited(&Options::user).value_or(connection.user);
  std::string password = h.Inherited(&Options::password).value_or(connection.password);
  if (h.request->flags & INTERNET_FLAG_NO_AUTH) return {};
  return {std::move(user), std::move(password)};
}

// Credentials: Basic, which the library sends with the request itself, so
// they are handed to it only once the request's own origin has asked.
void ConfigureCredentials(InternetHandle& h) {
  RequestState& r = *h.request;
  CURL* e = r.easy;
  // Never to another host, port or scheme that a redirect leads to (the
  // library's default, kept here on purpose).
  curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  auto [user, password] = ServerCredentials(h);
  if (r.originAsked && (!user.empty() || !password.empty())) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    r.credentialsSent = true;
  }
}

// Proxy, for the request's scheme and the connection's host.
void ConfigureProxy(InternetHandle& h, const InternetHandle& session, const std::string& scheme,
                    const std::string& host) {
  CURL* e = h.request->easy;
  switch (session.accessType) {
    case INTERNET_OPEN_TYPE_DIRECT:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
    case INTERNET_OPEN_TYPE_PROXY: {
      std::string proxy = internet::ProxyForScheme(session.proxy, scheme);
      bool bypass = proxy.empty() || internet::HostInBypassList(host, session.bypass);
      std::string text = bypass ? std::string() : (proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
      curl_easy_setopt(e, CURLOPT_PROXY, text.c_str());
      // The bypass list given is the only one: the environment's no_proxy
      // must not send a host direct that the list does not name.
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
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
}

// Certificates.
void ConfigureCertificates(InternetHandle& h) {
  RequestState& r = *h.request;
  CURL* e = r.easy;
  DWORD security = h.Inherited(&Options::securityFlags).value_or(0);
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID) security |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, (security & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  if (security & (SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID)) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(static_cast<std::uintptr_t>(security)));
    // A reused connection was checked under other flags.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }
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
  if (DWORD error = ConfigureUrl(r, connection, secure, scheme)) return error;
  ConfigureTransfer(h, session);
  ConfigureVerbAndBody(r, body, uploadTotal);
  ConfigureHeaders(r, sendHeaders, body);
  ConfigureReuseCookiesAndRedirects(h);
  ConfigureCredentials(h);
  ConfigureProxy(h, session, scheme, connection.server);
  ConfigureCertificates(h);

  DWORD connectTimeout = h.Inherited(&Options::connectTimeout).value_or(kDefaultConnectTimeout);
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
  r.headersFinal = true;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The start and the end of a send.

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
  if (r.final.status == 401) {
    char* effective = nullptr;
    curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (internet::SameOrigin(effective ? effective : r.url, r.url)) r.originAsked = true;
  }
  r.events.push_back({INTERNET_STATUS_REQUEST_COMPLETE, StatusEvent::Info::AsyncResult, {}, 0});
  DeliverEvents(h);
  return kTrue;
}

bool CredentialsAnswerChallenge(InternetHandle& h) {
  RequestState& r = *h.request;
  if (!r.sent || r.final.status != 401 || !r.originAsked || r.credentialsSent || r.uploading) return false;
  auto [user, password] = ServerCredentials(h);
  return !user.empty() || !password.empty();
}

BOOL StartSend(InternetHandle& h, const char* headers, DWORD headersLength, const std::string* body,
               bool upload, std::uint64_t uploadTotal) {
  RequestState& r = *h.request;
  ResetSend(h);
  if (h.Session()->sessionFlags & INTERNET_FLAG_OFFLINE) return Fail(ERROR_FILE_NOT_FOUND);
  HeaderList sendHeaders;
  if (headers) {
    std::string_view text = headersLength == static_cast<DWORD>(-1) ? std::string_view(headers)
                                                                     : std::string_view(headers, headersLength);
    if (!ParseHeaderLines(text, sendHeaders)) return Fail(ERROR_HTTP_INVALID_HEADER);
  }
  r.uploading = upload;
  r.uploadTotal = uploadTotal;
  r.bodyTotal = upload ? uploadTotal : body ? body->size() : 0;
  r.bodySent = 0;
  if (DWORD error = Configure(h, sendHeaders, body, uploadTotal)) return Fail(error);
  if (curl_multi_add_handle(h.tree->multi, r.easy) != CURLM_OK) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  r.inMulti = true;
  return kTrue;
}

}  // namespace qorv::platform::internet
