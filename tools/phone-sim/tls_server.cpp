/*
 * Sets up the phone's side of TLS and admits a PC by the pin of its certificate's key. create
 * prepares one context for all connections, and accept runs a handshake on it. During SSL_accept,
 * OpenSSL calls verify_peer, which finds that connection's HandshakeState through the SSL object
 * and leaves there the pin or the reason for a refusal. accept reads it afterwards to choose the
 * error text, or hands the socket and the SSL object to a TlsChannel.
 */
#include "tls_server.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <string>

#include "shared/wire/wire_protocol.h"

namespace olvo::phone {

namespace {

struct HandshakeState {
  // Points at the check passed to accept, so it is valid only during that call.
  const PinCheck* check = nullptr;
  bool lenient = false;
  std::optional<KeyPin> pin;
  bool refused = false;
  bool wrong_key = false;
};

// The slot is reserved once per process, on first use. Asking for a new index each time would keep
// verify_peer from finding what accept stored.
int state_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The PC's certificate is self-signed: no chain to check. Its key pin decides.
int verify_peer(int preverified, X509_STORE_CTX* store) {
  (void)preverified;
  // Only the PC's own certificate, at depth 0, is judged. Returning 1 overrides OpenSSL's chain
  // errors, which a self-signed certificate would always raise.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = static_cast<HandshakeState*>(SSL_get_ex_data(ssl, state_index()));
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  if (!state || !certificate) return 0;
  if (!state->lenient && !has_p256_key(certificate)) {
    state->wrong_key = true;
    return 0;
  }
  state->pin = key_pin_of(certificate);
  if (!state->pin) return 0;
  // An empty check function accepts any pin.
  if (*state->check && !(*state->check)(*state->pin)) {
    state->refused = true;
    return 0;
  }
  return 1;
}

// The phone's own list comes first, so its order of preference wins. With no protocol in common
// the handshake ends with an alert. OpenSSL does not call this when the PC sends no protocol list,
// so accept checks the result again.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                    unsigned int in_length, void*) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, v1::kApplicationProtocolList.data(),
                            v1::kApplicationProtocolList.size(), in, in_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Takes the oldest error from OpenSSL's queue for this thread. An empty queue is reported as a
// closed connection.
std::string last_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "connection closed";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::optional<TlsServer> TlsServer::create(const Identity& identity, bool lenient, std::string& error) {
  TlsServer server;
  server.lenient_ = lenient;
  server.context_.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* context = server.context_.get();
  // The checks stop at the first failure. The certificate goes in before the key, so that OpenSSL
  // can compare the two when the key is set.
  if (!context || SSL_CTX_set_min_proto_version(context, lenient ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(context, identity.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context, identity.key()) != 1) {
    error = "cannot set up TLS: " + last_error();
    return std::nullopt;
  }
  // Without the second flag, a PC that sends no certificate would still pass the handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
  SSL_CTX_set_alpn_select_cb(context, select_protocol, nullptr);
  // A PC that drops the connection without a TLS closing message then reads as an ordinary end,
  // not an error.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // Lets a write be tried again with the same data at another address, for instance after a buffer
  // has moved.
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Every connection is a fresh handshake: the PC is checked each time.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // TLS 1.3 tickets do not depend on the cache setting, so their number is set to zero as well.
  SSL_CTX_set_num_tickets(context, 0);
  return server;
}

std::unique_ptr<Channel> TlsServer::accept(int fd, const PinCheck& check, int timeout_ms, TlsPeer& peer,
                                           std::optional<KeyPin>& refused_pin, std::string& error) {
  // Errors left by earlier calls would mislead both SSL_get_error and the text from last_error.
  ERR_clear_error();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    ::close(fd);
    error = "cannot start TLS: " + last_error();
    return nullptr;
  }
  HandshakeState state;
  state.check = &check;
  state.lenient = lenient_;
  SSL_set_ex_data(ssl.get(), state_index(), &state);

  // One deadline covers the whole handshake: if 1200 of 5000 ms are used, the next wait is at most
  // 3800 ms. A PC cannot gain time by sending little by little.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const int result = SSL_accept(ssl.get());
    if (result == 1) break;
    const int reason = SSL_get_error(ssl.get(), result);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) && left > 0 &&
        wait_socket(fd, reason == SSL_ERROR_WANT_WRITE, static_cast<int>(left))) {
      continue;
    }
    // The callback's own findings come first, since OpenSSL reports them only as a general
    // verification failure.
    if (state.refused) {
      refused_pin = state.pin;
      error = "refused the PC";
    } else if (state.wrong_key) {
      error = "the PC's certificate does not hold a P-256 key";
    } else if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
      error = "the PC did not finish the handshake in time";
    } else {
      error = "TLS handshake failed: " + last_error();
    }
    // SSL_set_fd does not give the socket to the SSL object, so it has to be closed separately.
    ssl.reset();
    ::close(fd);
    return nullptr;
  }
  // state is a local variable and the SSL object outlives this call, so the pointer to it must be
  // cleared.
  SSL_set_ex_data(ssl.get(), state_index(), nullptr);
  peer.pin = state.pin.value_or(KeyPin{});
  peer.version = SSL_get_version(ssl.get());
  peer.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl.get()));
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl.get(), &protocol, &length);
  peer.protocol.assign(reinterpret_cast<const char*>(protocol), length);
  if (!state.pin || peer.protocol != v1::kApplicationProtocol) {
    error = state.pin
                ? "the PC did not offer the application protocol " + std::string(v1::kApplicationProtocol)
                : "the PC sent no certificate";
    ssl.reset();
    ::close(fd);
    return nullptr;
  }
  // From here the channel has both the socket and the SSL object, so nothing is freed in this
  // function.
  return std::make_unique<TlsChannel>(fd, ssl.release());
}

}  // namespace olvo::phone
