#pragma once

#include "shared/pairing/key_pin.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace olvo::pairing {

using Secret = std::array<std::uint8_t, 32>;
using PairingTag = std::array<std::uint8_t, 8>;
using PairProof = std::array<std::uint8_t, 32>;

// How long a pairing code stays valid.
inline constexpr std::uint64_t kOfferLifetimeUs = 120'000'000;

// The offer this PC shows as a QR code while the user pairs a phone. The secret lives only here and in the
// URI.
struct PairingOffer {
  Secret secret{};
  std::string pc_name;
  std::string uri;
  std::uint64_t expires_us = 0;
  PairingTag tag{};
};

// Where the offer's secret comes from; the system's generator unless a test hands in another.
using RandomSource = bool (*)(std::span<std::uint8_t> out);

// A fresh offer for this PC (its key pin and its name as shown to the phone, see olvo::this_pc_name),
// expiring kOfferLifetimeUs after `now_us`. Nothing when the random source or the hash fails.
std::optional<PairingOffer> make_pairing_offer(const KeyPin& pc_pin, std::uint64_t now_us,
                                               std::string_view pc_name, RandomSource random = nullptr);

// "olvo://pair?v=1&k=<pin hex>&s=<secret hex>&n=<percent-encoded name>".
std::string pairing_uri(const KeyPin& pc_pin, const Secret& secret, std::string_view pc_name);

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes %XX with uppercase hex digits.
std::string percent_encode(std::string_view text);

// First 8 bytes of SHA-256(tag label || secret): what the phone advertises in its DNS-SD record while it
// pairs.
std::optional<PairingTag> pairing_tag(const Secret& secret);

// HMAC-SHA-256 under the secret of (proof label || phone pin || PC pin): what the phone sends as PAIR_PROOF.
std::optional<PairProof> compute_pair_proof(const Secret& secret, const KeyPin& phone_pin,
                                            const KeyPin& pc_pin);

// True when `proof` is the proof for these pins; compared in constant time.
bool verify_pair_proof(const Secret& secret, const KeyPin& phone_pin, const KeyPin& pc_pin,
                       const PairProof& proof);

}  // namespace olvo::pairing
