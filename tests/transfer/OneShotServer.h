// A server on loopback that answers one request with a fixed reply, for
// replies the fault server does not script. Test code only: built by the
// test's thread, it serves on a thread of its own, and its destructor waits
// for that thread (which gives up after ten seconds without a client).
// port() is 0 when no listening socket could be made.
//
// Its own source keeps the system's socket headers away from the layer's
// headers, whose names they would clash with on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace qorv::transfertest {

class OneShotServer {
public:
  // Reply goes out after Delay, once the request's headers are in.
  OneShotServer(std::string reply, std::chrono::milliseconds delay);
  ~OneShotServer();
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;
  int port() const { return port_; }

private:
  void Serve();

  std::string reply_;
  std::chrono::milliseconds delay_;
  std::uintptr_t listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qorv::transfertest
