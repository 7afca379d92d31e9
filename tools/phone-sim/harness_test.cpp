#include "harness_test.h"

#include "shared/wire/wire_messages.h"
#include "shared/wire/wire_protocol.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace olvo::phone::testing {

namespace {

// Only a failing test waits this long; a loaded build machine must not make a passing one fail.
constexpr auto kBound = std::chrono::seconds(30);

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

SSL* tls_connect(int fd, EVP_PKEY* key, X509* certificate, int max_version, std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, max_version);
  SSL_CTX_use_certificate(context, certificate);
  SSL_CTX_use_PrivateKey(context, key);
  SSL_CTX_set_alpn_protos(context, v1::kApplicationProtocolList.data(),
                          static_cast<unsigned>(v1::kApplicationProtocolList.size()));
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    error = text;
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

}  // namespace

v1::Hello pc_hello() {
  return v1::pc_hello("Test PC");
}

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    std::string program = OLVO_PHONE_SIM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

void PeerProcess::pump(int timeout_ms) {
  if (out_ < 0 || !readable(out_, timeout_ms)) return;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
  } else {
    ::close(out_);
    out_ = -1;
  }
}

std::optional<std::uint16_t> PeerProcess::port() {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t at = output_.find("listening port=");
    if (at != std::string::npos && output_.find('\n', at) != std::string::npos) {
      return static_cast<std::uint16_t>(std::stoul(output_.substr(at + 15)));
    }
    if (out_ < 0) return std::nullopt;
    pump(100);
  }
  return std::nullopt;
}

std::optional<int> PeerProcess::wait_exit() {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      while (out_ >= 0) pump(1000);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (out_ >= 0) {
      pump(50);
    } else {
      ::usleep(10'000);  // polling a bounded wait for the child's exit, not timing anything
    }
  }
  return std::nullopt;
}

const std::string& PeerProcess::output() {
  while (out_ >= 0 && readable(out_, 0)) pump(0);
  return output_;
}

bool PeerProcess::wait_printed(const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!printed(line)) {
    if (out_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    pump(100);
  }
  return true;
}

bool PeerProcess::printed(const std::string& line) {
  const std::string& text = output();
  return text.find(line + "\n") != std::string::npos;
}

PcClient::PcClient(int fd, SSL* ssl) : fd_(fd), ssl_(ssl), decoder_(pc_hello()) {}

PcClient::PcClient(PcClient&& other) noexcept
    : phone_pin(other.phone_pin),
      tls_version(std::move(other.tls_version)),
      fd_(std::exchange(other.fd_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      decoder_(std::move(other.decoder_)),
      received_(std::move(other.received_)),
      error_(other.error_),
      closed_(other.closed_) {}

PcClient::~PcClient() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PcClient> PcClient::plain(std::uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  return PcClient(fd, nullptr);
}

std::optional<PcClient> PcClient::tls(std::uint16_t port, EVP_PKEY* key, X509* certificate, int max_version,
                                      std::string& error) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  SSL* ssl = tls_connect(fd, key, certificate, max_version, error);
  if (!ssl) {
    ::close(fd);
    return std::nullopt;
  }
  PcClient client(fd, ssl);
  client.phone_pin = key_pin_of(SSL_get0_peer_certificate(ssl));
  client.tls_version = SSL_get_version(ssl);
  return client;
}

std::pair<UniqueKey, UniqueCertificate> rsa_certificate() {
  UniqueKey key(EVP_RSA_gen(2048));
  UniqueCertificate certificate(X509_new());
  X509* c = certificate.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Olvo PC"), -1, -1, 0);
  X509_set_issuer_name(c, X509_get_subject_name(c));
  X509_set_pubkey(c, key.get());
  X509_sign(c, key.get(), EVP_sha256());
  return {std::move(key), std::move(certificate)};
}

bool PcClient::send(const std::optional<v1::Bytes>& frame) {
  if (!frame) return false;
  if (ssl_)
    return SSL_write(ssl_, frame->data(), static_cast<int>(frame->size())) == static_cast<int>(frame->size());
  return ::send(fd_, frame->data(), frame->size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame->size());
}

bool PcClient::read_until(const std::function<bool(const std::vector<Received>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::vector<std::uint8_t> buffer(65536);
  while (!done(received_)) {
    if (closed_ || error_ || std::chrono::steady_clock::now() >= deadline) return false;
    if (!(ssl_ && SSL_pending(ssl_) > 0) && !readable(fd_, 100)) continue;
    int n;
    if (ssl_) {
      n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
    } else {
      n = static_cast<int>(::recv(fd_, buffer.data(), buffer.size(), 0));
    }
    if (n <= 0) {
      closed_ = true;
      continue;
    }
    v1::ByteView input(buffer.data(), static_cast<std::size_t>(n));
    error_ = decoder_.feed(input, [this](const v1::Message& m) {
      Received r{m, {}};
      if (auto* video = std::get_if<v1::VideoFrame>(&r.message)) {
        v1::ByteView nals = video->nals;
        while (nals.size() >= 4) {
          const std::size_t length =
              std::size_t{nals[0]} << 24 | std::size_t{nals[1]} << 16 | std::size_t{nals[2]} << 8 | nals[3];
          r.annex_b.insert(r.annex_b.end(), {0, 0, 0, 1});
          r.annex_b.insert(r.annex_b.end(), nals.begin() + 4, nals.begin() + 4 + static_cast<long>(length));
          nals = nals.subspan(4 + length);
        }
        video->nals = {};
      } else if (auto* config = std::get_if<v1::StreamConfig>(&r.message)) {
        for (const v1::ByteView set : config->sets) {
          r.annex_b.insert(r.annex_b.end(), {0, 0, 0, 1});
          r.annex_b.insert(r.annex_b.end(), set.begin(), set.end());
        }
        config->sets.clear();
      }
      received_.push_back(std::move(r));
    });
  }
  return true;
}

}  // namespace olvo::phone::testing
