#include "channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace olvo::phone {

bool wait_socket(int fd, bool for_write, int timeout_ms) {
  pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

SocketChannel::SocketChannel(int fd) : fd_(fd) {}
SocketChannel::~SocketChannel() {
  ::close(fd_);
}

ReadResult SocketChannel::read(std::span<std::uint8_t> buffer, int timeout_ms) {
  if (!wait_socket(fd_, false, timeout_ms)) return {ReadStatus::timeout, 0};
  ssize_t n;
  do {
    n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
  if (n == 0) return {ReadStatus::closed, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::timeout, 0};
  return {ReadStatus::error, 0};
}

bool SocketChannel::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_socket(fd_, true, kWriteTimeoutMs)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

TlsChannel::TlsChannel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

TlsChannel::~TlsChannel() {
  SSL_shutdown(ssl_.get());
  ssl_.reset();
  ::close(fd_);
}

ReadResult TlsChannel::read(std::span<std::uint8_t> buffer, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    std::size_t got = 0;
    errno = 0;
    if (SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got) == 1) return {ReadStatus::data, got};
    switch (SSL_get_error(ssl_.get(), 0)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE: {
        // Post-handshake messages (tickets) are handled inside SSL_read; wait for more bytes until the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {ReadStatus::timeout, 0};
        if (!wait_socket(fd_, false, static_cast<int>(left.count()))) return {ReadStatus::timeout, 0};
        break;
      }
      case SSL_ERROR_ZERO_RETURN:
        return {ReadStatus::closed, 0};
      case SSL_ERROR_SYSCALL:
        // A peer that closes the TCP connection without a close notification.
        return {errno == 0 ? ReadStatus::closed : ReadStatus::error, 0};
      default:
        return {ReadStatus::error, 0};
    }
  }
}

bool TlsChannel::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data() + done, bytes.size() - done, &n) == 1) {
      done += n;
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), 0);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
    if (!wait_socket(fd_, error == SSL_ERROR_WANT_WRITE, kWriteTimeoutMs)) return false;
  }
  return true;
}

}  // namespace olvo::phone
