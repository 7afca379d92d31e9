#pragma once
// A TLS connection to the phone as the connection manager uses it, and the one result of making one. The TLS
// channel (tls_channel.h) is the link of the windows build; the connection manager's tests script their own.
#include <cstdint>
#include <memory>
#include <string>

#include "feeder/net/channel.h"
#include "shared/pairing/key_pin.h"
#include "shared/result.h"

namespace olvo::feeder {

class SecureLink : public Channel {
 public:
  // The application protocol the phone chose (ALPN); empty when it chose none.
  virtual const std::string& application_protocol() const = 0;
  virtual const std::wstring& cipher_suite() const = 0;
  virtual const KeyPin& phone_pin() const = 0;
  // Waits at most `ms` for the phone's first bytes: false when the phone closed the connection or it failed.
  // A phone that keeps the connection open without a word has accepted this PC all the same.
  virtual bool await_data(std::uint32_t ms) = 0;
};

// Why no link was made. The failure's text is what the console shows; its code is the security status or
// socket error that ended the handshake, 0 when none did.
enum class TlsReason : std::uint8_t {
  handshake = 0,           // the handshake or the check of the session it made failed
  phone_not_accepted = 1,  // this PC refused the phone's key pin
  pc_not_accepted = 2,     // the phone closed the connection after the handshake: it does not know this PC
};

// The link (never null) or why there is none. Link is the TLS channel where its own calls are wanted; it
// converts to the plain SecureLink result as it stands.
template <typename Link = SecureLink>
using SecureResult = Result<std::unique_ptr<Link>, TlsReason>;

}  // namespace olvo::feeder
