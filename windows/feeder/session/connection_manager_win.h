#pragma once
// The connection manager on Windows: Winsock, Schannel, the registry store, DNS-SD, Media Foundation
// and the camera section.
#include <functional>
#include <optional>

#include "feeder/program/command_line.h"
#include "feeder/net/identity.h"
#include "feeder/net/tls_channel.h"

namespace olvo::feeder {

// How TLS connections are made: this PC's identity and the lowest protocol version taken.
struct TlsSetup {
  std::function<std::optional<Identity>()> load_identity;
  TlsVersion lowest = TlsVersion::tls1_3;
};

// The user's "Olvo PC identity" and TLS 1.3 only: what olvo-feeder uses.
TlsSetup program_tls_setup();

int run_phone_stream(const PhoneOptions& options, const TlsSetup& tls);

}  // namespace olvo::feeder
