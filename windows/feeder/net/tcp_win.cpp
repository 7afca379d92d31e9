#include "feeder/net/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>

namespace olvo::feeder {
namespace {

constexpr std::size_t kMaxPiece = 1048576;
constexpr INT kConnectWaitMs = 2000;

struct AddressList {
  ADDRINFOW* head = nullptr;
  ~AddressList() {
    if (head) FreeAddrInfoW(head);
  }
};

bool set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(s, static_cast<long>(FIONBIO), &non_blocking) == 0;
}

}  // namespace

void SocketTraits::release(value_type v) noexcept {
  closesocket(static_cast<SOCKET>(v));
}

ConnectResult connect_tcp(const std::wstring& host, const std::wstring& port) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList list;
  if (const INT failed = GetAddrInfoW(host.c_str(), port.c_str(), &hints, &list.head); failed != 0) {
    return Failure<TcpReason>{TcpReason::no_address, failed, {}};
  }
  if (list.head == nullptr) return Failure<TcpReason>{TcpReason::no_address, WSAEHOSTUNREACH, {}};

  std::int32_t error = WSAEHOSTUNREACH;
  for (const ADDRINFOW* a = list.head; a != nullptr; a = a->ai_next) {
    UniqueSocket s(static_cast<std::uintptr_t>(socket(a->ai_family, a->ai_socktype, a->ai_protocol)));
    if (!s) {
      error = WSAGetLastError();
      continue;
    }
    const SOCKET raw = static_cast<SOCKET>(s.get());
    const BOOL no_delay = TRUE;
    setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    set_blocking(raw, false);
    if (connect(raw, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      if (const int e = WSAGetLastError(); e != WSAEWOULDBLOCK) {
        error = e;
        continue;
      }
    }
    WSAPOLLFD poll{raw, POLLWRNORM, 0};
    const int ready = WSAPoll(&poll, 1, kConnectWaitMs);
    const int poll_error = WSAGetLastError();
    int so_error = 0;
    int length = sizeof so_error;
    if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0) so_error = 0;
    if (ready > 0 && so_error == 0) {
      set_blocking(raw, true);
      return s;
    }
    error = ready == 0 ? WSAETIMEDOUT : (so_error != 0 ? so_error : poll_error);
  }
  return Failure<TcpReason>{TcpReason::unreachable, error, {}};
}

int wait_readable(std::uintptr_t socket, std::uint32_t timeout_ms) {
  WSAPOLLFD poll{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  const INT wait = static_cast<INT>(std::min<std::uint32_t>(timeout_ms, 0x7FFFFFFF));
  return WSAPoll(&poll, 1, wait);
}

int recv_some(std::uintptr_t socket, std::span<std::uint8_t> into) {
  const auto length = static_cast<int>(std::min(into.size(), kMaxPiece));
  return recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(into.data()), length, 0);
}

bool send_all(std::uintptr_t socket, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto length = static_cast<int>(std::min(bytes.size(), kMaxPiece));
    const int sent =
        send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes.data()), length, 0);
    if (sent == SOCKET_ERROR) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

void close_in_order(std::uintptr_t socket, std::uint32_t bound_ms) {
  const auto raw = static_cast<SOCKET>(socket);
  if (shutdown(raw, SD_SEND) == SOCKET_ERROR) return;
  const ULONGLONG end = GetTickCount64() + bound_ms;
  std::array<std::uint8_t, 65536> dropped;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (wait_readable(socket, static_cast<std::uint32_t>(end - now)) <= 0) return;
    if (recv_some(socket, dropped) <= 0) return;
  }
}

}  // namespace olvo::feeder
