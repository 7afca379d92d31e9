#pragma once
// A loopback peer for the stand-in WebView2 loader's bridge mode, in tests: accepts one connection, collects
// its lines as JSON objects and sends lines back.

#include <winsock2.h>

#include <string>
#include <thread>
#include <vector>

#include "shared/json.h"
#include "shared/text.h"
#include "shared/thread_annotations.h"

namespace olvo::app::testing {

using json::JsonObject;

// Accepts one connection and collects its lines; sends lines back on request.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    WSADATA wsa{};
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 1);
    int size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    reader_ = std::thread([this] { run(); });
  }
  ~LoopbackPeer() {
    // Closing the sockets ends a blocked accept or recv.
    closesocket(listener_);
    {
      MutexLock lock(mutex_);
      if (peer_ != INVALID_SOCKET) closesocket(peer_);
    }
    reader_.join();
  }
  int port() const { return port_; }
  std::vector<JsonObject> lines() {
    MutexLock lock(mutex_);
    return lines_;
  }
  void send_line(const std::wstring& line) {
    const std::string framed = to_utf8(line) + "\n";
    send(peer(), framed.data(), static_cast<int>(framed.size()), 0);
  }
  bool connected() {
    MutexLock lock(mutex_);
    return peer_ != INVALID_SOCKET;
  }

 private:
  SOCKET peer() {
    MutexLock lock(mutex_);
    return peer_;
  }
  void run() {
    const SOCKET accepted = accept(listener_, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return;
    {
      MutexLock lock(mutex_);
      peer_ = accepted;
    }
    std::string pending;
    char buffer[65536];
    for (;;) {
      const int n = recv(accepted, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end = 0;
      while ((end = pending.find('\n')) != std::string::npos) {
        JsonObject line;
        if (JsonObject::TryParse(to_utf16(pending.substr(0, end)), line)) {
          MutexLock lock(mutex_);
          lines_.push_back(line);
        }
        pending.erase(0, end + 1);
      }
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ OLVO_GUARDED_BY(mutex_) = INVALID_SOCKET;
  int port_ = 0;
  std::thread reader_;
  Mutex mutex_;
  std::vector<JsonObject> lines_ OLVO_GUARDED_BY(mutex_);
};

}  // namespace olvo::app::testing
