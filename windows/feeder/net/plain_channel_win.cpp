#include "feeder/net/plain_channel.h"

#include <winsock2.h>

namespace olvo::feeder {

PlainChannel::~PlainChannel() {
  if (socket_) close_in_order(socket_.get());
}

ReadResult PlainChannel::read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) {
  const int ready = wait_readable(socket_.get(), timeout_ms);
  if (ready < 0) return {ReadStatus::error, 0, WSAGetLastError()};
  if (ready == 0) return {ReadStatus::timeout, 0, 0};
  const int got = recv_some(socket_.get(), buffer);
  if (got > 0) return {ReadStatus::data, static_cast<std::uint64_t>(got), 0};
  if (got == 0) return {ReadStatus::closed, 0, 0};
  return {ReadStatus::error, 0, WSAGetLastError()};
}

bool PlainChannel::write(std::span<const std::uint8_t> bytes) {
  return send_all(socket_.get(), bytes);
}

}  // namespace olvo::feeder
