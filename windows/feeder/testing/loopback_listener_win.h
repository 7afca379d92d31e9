#pragma once

// Loopback peers for the Winsock tests: a listener on a port of the system's choice that serves one accepted
// connection on its own thread.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <thread>

#include "feeder/net/tcp.h"

namespace olvo::feeder::test {

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// A loopback listener on a port of the system's choice; `serve` runs on its own thread for one accepted peer.
class Listener {
 public:
  explicit Listener(bool listening = true) {
    socket_ = UniqueSocket(static_cast<std::uintptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(raw(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    int length = sizeof a;
    getsockname(raw(), reinterpret_cast<sockaddr*>(&a), &length);
    port_ = std::to_wstring(ntohs(a.sin_port));
    if (listening) listen(raw(), 4);
  }
  ~Listener() {
    if (thread_.joinable()) thread_.join();
  }

  template <typename F>
  void serve(F f) {
    thread_ = std::thread([this, f] {
      UniqueSocket peer(static_cast<std::uintptr_t>(accept(raw(), nullptr, nullptr)));
      if (peer) f(peer);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void close() { socket_.reset(); }
  const std::wstring& port() const { return port_; }

 private:
  SOCKET raw() const { return static_cast<SOCKET>(socket_.get()); }
  UniqueSocket socket_;
  std::wstring port_;
  std::thread thread_;
};

}  // namespace olvo::feeder::test
