#pragma once

#include "shared/pairing/key_pin.h"
#include "shared/pairing/pairing_offer.h"

#include <optional>
#include <string>
#include <string_view>

namespace olvo::phone {

// What the phone reads from a PC's pairing QR code.
struct PairingCode {
  KeyPin pc_pin{};
  pairing::Secret secret{};
  std::string pc_name;  // percent-decoded
};

// Reads "olvo://pair?v=1&k=<64 hex>&s=<64 hex>&n=<percent-encoded name>"; the parameters may come in any
// order, each exactly once; other parameters are ignored, as a newer PC may add some. Nothing, with `error`,
// otherwise.
std::optional<PairingCode> parse_pairing_uri(std::string_view uri, std::string& error);

}  // namespace olvo::phone
