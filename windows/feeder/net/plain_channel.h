#pragma once

// olvo::feeder::PlainChannel: the channel over plain TCP. It owns the connected socket; destroying it ends
// the connection in order (close_in_order) and closes the socket.

#include "feeder/net/channel.h"
#include "feeder/net/tcp.h"

namespace olvo::feeder {

class PlainChannel final : public Channel {
 public:
  explicit PlainChannel(UniqueSocket socket) : socket_(std::move(socket)) {}
  ~PlainChannel() override;
  PlainChannel(const PlainChannel&) = delete;
  PlainChannel& operator=(const PlainChannel&) = delete;

  // At most what one recv gives (never more than 1 MiB); the Winsock error with status error.
  ReadResult read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override;
  bool write(std::span<const std::uint8_t> bytes) override;

 private:
  UniqueSocket socket_;
};

}  // namespace olvo::feeder
