#include "tests/transfer/OneShotServer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <utility>

namespace qorv::transfertest {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kSocketFlags = 0;
constexpr int kSendFlags = 0;
void CloseSocket(Socket s) { closesocket(s); }
int PollOne(Socket s, int milliseconds) {
  WSAPOLLFD waiting{s, POLLRDNORM, 0};
  return WSAPoll(&waiting, 1, milliseconds);
}
// The process's sockets stay started: the test's other servers use them too.
bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kSocketFlags = SOCK_CLOEXEC;
// Sending to a peer that already closed returns an error instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseSocket(Socket s) { close(s); }
int PollOne(Socket s, int milliseconds) {
  pollfd waiting{s, POLLIN, 0};
  return poll(&waiting, 1, milliseconds);
}
bool StartSockets() { return true; }
#endif

// The header keeps the socket as an integer, so every use converts it back here.
Socket Of(std::uintptr_t s) { return static_cast<Socket>(s); }

}  // namespace

OneShotServer::OneShotServer(std::string reply, std::chrono::milliseconds delay)
    : reply_(std::move(reply)), delay_(delay), listener_(static_cast<std::uintptr_t>(kNoSocket)) {
  if (!StartSockets()) return;
  const Socket listener = socket(AF_INET, SOCK_STREAM | kSocketFlags, 0);
  listener_ = static_cast<std::uintptr_t>(listener);
  // The port stays 0, so bind picks a free one and getsockname reports it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener != kNoSocket && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
  // With no port no thread starts, so the destructor has nothing to join.
  if (port_ != 0) thread_ = std::thread([this] { Serve(); });
}

OneShotServer::~OneShotServer() {
  if (thread_.joinable()) thread_.join();
  if (Of(listener_) != kNoSocket) CloseSocket(Of(listener_));
}

void OneShotServer::Serve() {
  if (PollOne(Of(listener_), 10000) != 1) return;
  const Socket client = accept(Of(listener_), nullptr, nullptr);
  if (client == kNoSocket) return;
  std::string request;
  char buffer[1024];
  // Only the headers are read; on a timeout, error or closed peer the reply still goes out.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (PollOne(client, 10000) != 1) break;
    const auto got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  std::this_thread::sleep_for(delay_);
  (void)send(client, reply_.data(), static_cast<int>(reply_.size()), kSendFlags);
  CloseSocket(client);
}

}  // namespace qorv::transfertest
