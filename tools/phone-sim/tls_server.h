#pragma once

#include "channel.h"
#include "identity.h"
#include "shared/pairing/key_pin.h"

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace olvo::phone {

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// What the handshake learnt about the PC.
struct TlsPeer {
  KeyPin pin{};
  std::string version;  // "TLSv1.3" or "TLSv1.2"
  std::string cipher;
  std::string protocol;  // the agreed application protocol
};

// Decides whether a PC with this key pin may connect.
using PinCheck = std::function<bool(const KeyPin&)>;

// The phone's TLS server: its own certificate, the application protocol "olvo/1" (a PC that does not offer it
// is refused), a client certificate required and checked by its key pin instead of a chain. Strict mode takes
// only TLS 1.3 and a client key of P-256; the lenient mode, for Windows builds whose TLS stops at 1.2, takes
// TLS 1.2 too and a client key of any type.
class TlsServer {
 public:
  static std::optional<TlsServer> create(const Identity& identity, bool lenient, std::string& error);

  // Runs the handshake on an accepted socket (taken over, closed on failure) within `timeout_ms`. A PC whose
  // pin `check` refuses fails the handshake with an alert, before any application data. `refused_pin` is set
  // then.
  std::unique_ptr<Channel> accept(int fd, const PinCheck& check, int timeout_ms, TlsPeer& peer,
                                  std::optional<KeyPin>& refused_pin, std::string& error);

 private:
  std::unique_ptr<SSL_CTX, SslContextFree> context_;
  bool lenient_ = false;
};

}  // namespace olvo::phone
