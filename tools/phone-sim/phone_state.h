#pragma once

#include "shared/pairing/key_pin.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::phone {

// A PC this phone is paired with: its key pin and the name it gave.
struct PairedPc {
  KeyPin pin{};
  std::string name;
};

// What a phone keeps between runs: its own private key (so its key pin stays the same and PCs keep
// recognising it) and the PCs it has paired with.
//
// File format, UTF-8 text, one record per line:
//   olvo-phone-sim state 1
//   key <the private key, DER (SEC 1 or PKCS#8), in lowercase hex>
//   pc <the PC's key pin, 64 lowercase hex digits> <the PC's name, to the end of the line>
struct PhoneState {
  std::vector<std::uint8_t> private_key;
  std::vector<PairedPc> pcs;

  const PairedPc* find(const KeyPin& pin) const;
  // Adds the PC or renames it.
  void remember(const KeyPin& pin, std::string_view name);
  bool forget(const KeyPin& pin);
};

std::optional<PhoneState> parse_state(std::string_view text, std::string& error);
std::string format_state(const PhoneState& state);

// A missing file gives an empty state (no key yet). The file holds a private key: it is written readable by
// its owner only, and replaced whole (written beside it, then renamed).
std::optional<PhoneState> load_state_file(const std::string& path, std::string& error);
bool save_state_file(const std::string& path, const PhoneState& state, std::string& error);

// Hex digits of either case into bytes; nothing for an odd count or a non-hex character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace olvo::phone
