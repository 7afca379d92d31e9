#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace olvo::phone {

enum class ReadStatus { data, timeout, closed, error };

struct ReadResult {
  ReadStatus status = ReadStatus::error;
  std::size_t count = 0;
};

// The phone's end of one connection to a PC.
class Channel {
 public:
  virtual ~Channel() = default;
  // Waits at most `timeout_ms` for bytes.
  virtual ReadResult read(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
  // Writes all bytes; false when the connection broke or the PC stopped reading for seconds.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// A connected TCP socket (owned).
class SocketChannel final : public Channel {
 public:
  explicit SocketChannel(int fd);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  ReadResult read(std::span<std::uint8_t> buffer, int timeout_ms) override;
  bool write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A TLS session over a connected socket (both owned); sends the close notification when destroyed.
class TlsChannel final : public Channel {
 public:
  TlsChannel(int fd, SSL* ssl);
  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  ReadResult read(std::span<std::uint8_t> buffer, int timeout_ms) override;
  bool write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

// How long a write may wait for a PC that does not read.
inline constexpr int kWriteTimeoutMs = 5000;

// Waits until the socket is readable (POLLIN) or writable; false on time-out or error.
bool wait_socket(int fd, bool for_write, int timeout_ms);

}  // namespace olvo::phone
