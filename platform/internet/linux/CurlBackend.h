// The Linux backend's shared declarations: a session's libcurl state, a
// request's transfer and the handles of the registry (Internet.cpp), and
// the calls between the registry and the libcurl backend (CurlBackend.cpp).
//
// Everything here is touched with the session's mutex held (Tree::mutex),
// except where a declaration says otherwise. Failures follow Internet.h:
// FALSE or an error code, and the calling thread's last error; nothing here
// throws but a kill (ThreadKilled), from Drive and from a status callback.
// Why a connection close is reported to the request it is reported to:
// docs/internals/internet-client.md.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internet/InternetBackend.h"

namespace qorv::platform::internet {

using Clock = std::chrono::steady_clock;

// The most one receive call of the network library takes from the socket.
constexpr long kReceiveBlock = 256 * 1024;
// Body bytes kept for the reader before the transfer is paused; the network
// library adds at most one receive block of its own on top. Several blocks,
// so that a reader taking small blocks does not pause and resume the
// transfer all the time.
constexpr std::size_t kMaxBuffered = 4 * kReceiveBlock;

struct RequestState;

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
  Tree() {
    multi = curl_multi_init();
    share = curl_share_init();
    if (share) {
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
  }
  ~Tree() {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

struct RequestState {
  Tree* tree = nullptr;  // the session's, which outlives the request
  std::string verb, object, version, referrer, accept;
  DWORD flags = 0;
  HeaderList added;  // kept for every send

  CURL* easy = nullptr;
  bool inMulti = false;
  curl_slist* headerList = nullptr;
  std::string body;
  std::string url;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // State of the current send.
  bool sent = false;  // a response is there to query and read
  bool headersFinal = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  DWORD failError = 0;  // set by a callback that stopped the transfer
  bool connected = false;
  bool receiving = false;
  std::string pendingConnect;  // address of a socket opened, not yet reported
  Response current, final;
  std::string requestHead;  // the request line and headers last sent
  std::string buffer;
  std::size_t bufferPos = 0;
  bool paused = false;
  Clock::time_point lastActivity;
  std::vector<StatusEvent> events;
  std::string lastEffectiveUrl;

  // Server credentials are never sent unasked: only once the request's own
  // origin (the scheme, host and port of url) has answered one of its sends
  // with 401 do they go with its sends, and never to a host a redirect
  // leads to. A 401 of another host (after a redirect) sets nothing.
  bool originAsked = false;
  // This send carries the server credentials.
  bool credentialsSent = false;

  // Upload through HttpSendRequestEx.
  bool uploading = false;
  std::string uploadBuffer;
  std::size_t uploadPos = 0;
  std::uint64_t uploadTotal = 0, uploadTaken = 0;
  bool uploadPaused = false;

  // The request body's length (form data or upload) and how much of it the
  // network library reported sent when last asked.
  std::uint64_t bodyTotal = 0;
  curl_off_t bodySent = 0;

  std::size_t Buffered() const { return buffer.size() - bufferPos; }

  ~RequestState() {
    if (headerList) curl_slist_free_all(headerList);
  }
};

}  // namespace qorv::platform::internet

namespace qorv::platform {

struct InternetHandle {
  internet::Kind kind;
  std::shared_ptr<internet::Tree> tree;
  std::shared_ptr<InternetHandle> parent;
  std::vector<InternetHandle*> children;
  std::atomic<bool> closed{false};
  DWORD_PTR context = 0;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  internet::Options options;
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
  std::unique_ptr<internet::RequestState> request;

  explicit InternetHandle(internet::Kind k) : kind(k) {}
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
    if (kind == internet::Kind::Connection) return this;
    if (kind == internet::Kind::Request) return parent.get();
    return nullptr;
  }
  template <class T>
  std::optional<T> Inherited(std::optional<T> internet::Options::*field) const {
    for (const InternetHandle* h = this; h; h = h->parent.get()) {
      if ((h->options.*field).has_value()) return h->options.*field;
    }
    return std::nullopt;
  }
};

}  // namespace qorv::platform

namespace qorv::platform::internet {

// Starts the network library once per process; any thread.
void EnsureCurl();

// Calls the handle's status callback with one notification, on the calling
// thread. The callback may call back into the interface or throw.
void Notify(InternetHandle& h, const StatusEvent& e);

// A closed request no longer hears of the connections it used.
void ForgetConnections(RequestState& r);
// Takes the request's transfer out of the session's multi handle, which may
// close its connection.
void RemoveFromMulti(InternetHandle& h);

// The ERROR_INTERNET_* code of a failed transfer.
DWORD ErrorFromCurl(CURL* easy, CURLcode code);

enum class Waiting { Connected, Headers, Body, UploadTaken };

// Drives the session's transfers on the calling thread until the request
// reaches What or ends. False with the last error set when the handle was
// closed meanwhile. A request that stalls ends as timed out: beyond its send
// timeout while its body is going out, beyond its receive timeout
// otherwise. A kill of the calling thread throws ThreadKilled from here.
bool Drive(InternetHandle& h, Waiting what);

// Sets the request up for one send and hands it to the session's multi
// handle; nothing goes over the network before the next Drive. Body, when
// given, is the request body; Upload pulls a body of UploadTotal bytes from
// InternetWriteFile instead.
BOOL StartSend(InternetHandle& h, const char* headers, DWORD headersLength, const std::string* body,
               bool upload, std::uint64_t uploadTotal);
// Waits for the final answer's headers of the send StartSend began.
BOOL FinishSend(InternetHandle& h);
// After FinishSend: the answer is a 401 of the request's own origin, sent
// without the server credentials that the request holds (and may send):
// a second send with them answers it, as the original client does.
bool CredentialsAnswerChallenge(InternetHandle& h);

}  // namespace qorv::platform::internet
