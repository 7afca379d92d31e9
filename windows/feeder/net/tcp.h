#pragma once

// TCP to the phone: the socket owner, the connect step and the three socket calls that both channels use.
// Winsock itself is started by the connection manager.

#include <cstdint>
#include <span>
#include <string>

#include "shared/result.h"
#include "shared/unique_resource.h"

namespace olvo::feeder {

struct SocketTraits {
  using value_type = std::uintptr_t;                             // SOCKET
  static value_type empty() noexcept { return ~value_type{0}; }  // INVALID_SOCKET
  static bool is_empty(value_type v) noexcept { return v == empty(); }
  static void release(value_type v) noexcept;  // closesocket
};

class UniqueSocket : public UniqueResource<SocketTraits> {
 public:
  using UniqueResource::UniqueResource;
};

// How long a closing connection waits for the phone to close its side (it does so right after our BYE).
inline constexpr std::uint32_t kCloseWaitMs = 250;

// Why no connection was made. The failure's code is the resolver's or Winsock's error (the text stays empty:
// callers word the code themselves).
enum class TcpReason : std::uint8_t {
  no_address = 0,   // the name gave no address to try
  unreachable = 1,  // no address took the connection: the last attempt's error
};

using ConnectResult = Result<UniqueSocket, TcpReason>;

// Resolves host and port (the port text is the service name) and tries each address in the resolver's order
// with a non-blocking connect bounded to 2000 ms. The connected socket is blocking, with Nagle's algorithm
// off.
ConnectResult connect_tcp(const std::wstring& host, const std::wstring& port);

// WSAPoll on the one socket for POLLRDNORM: > 0 readable, 0 time-out, -1 error.
int wait_readable(std::uintptr_t socket, std::uint32_t timeout_ms);
// One recv of at most 1 MiB into the span; recv's result.
int recv_some(std::uintptr_t socket, std::span<std::uint8_t> into);
// Sends everything in pieces of at most 1 MiB; true when all of it went out. An empty span sends nothing.
bool send_all(std::uintptr_t socket, std::span<const std::uint8_t> bytes);
// Ends our side of a connection before its socket is closed: sends FIN, then reads and drops what the phone
// still sends until it closes too, an error, or `bound_ms`. Closing a socket that holds unread bytes resets
// the connection, and the reset makes the phone lose what we sent last (the BYE) if it was still sending
// video.
void close_in_order(std::uintptr_t socket, std::uint32_t bound_ms = kCloseWaitMs);

}  // namespace olvo::feeder
