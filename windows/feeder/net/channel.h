#pragma once
// The byte channel to the phone. The session reads and writes through it without knowing whether plain TCP or
// TLS lies below; each implementation owns its connection and closes it in its destructor.
#include <cstdint>
#include <span>

namespace olvo::feeder {

enum class ReadStatus : std::int32_t {
  data = 0,     // `bytes` bytes were placed in the caller's buffer
  timeout = 1,  // nothing arrived within the time-out
  closed = 2,   // the peer closed the connection in order
  error = 3,    // the connection failed; `error` holds the code
};

struct ReadResult {
  ReadStatus status = ReadStatus::timeout;
  std::uint64_t bytes = 0;  // only with ReadStatus::data
  std::int32_t error = 0;   // only with ReadStatus::error (the Winsock error on plain TCP)
};

class Channel {
 public:
  virtual ~Channel() = default;
  // Waits at most timeout_ms for bytes and returns what one receive gives, which may be fewer than the buffer
  // holds.
  virtual ReadResult read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) = 0;
  // True when every byte was written. An empty span succeeds without touching the connection.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace olvo::feeder
