/*
 * Builds what a PC shows to pair a phone and checks what the phone sends back. A random secret is
 * drawn first; the URI carries it to the phone, and the tag is a short hash of it. The proof is an
 * HMAC keyed with that same secret over both key pins, so verifying means computing it again from
 * the same three inputs. Hash or random failures surface as an empty optional or as false.
 */
#include "shared/pairing/pairing_offer.h"

#include "shared/crypto.h"
#include "shared/hex.h"

#include <algorithm>

namespace olvo::pairing {
namespace {

// Both labels are part of the protocol with the phone app: it mixes in the same bytes (no terminating zero).
constexpr std::string_view kTagLabel = "olvo-pair-tag";
constexpr std::string_view kProofLabel = "olvo-proof-1";
// The message arrays below take their length from these labels, so a changed label would alter the
// hashed bytes without any other compile error.
static_assert(kTagLabel.size() == 13 && kProofLabel.size() == 12);

// Copies bytes at offset `at` and moves it on. There is no bounds check: the callers size their
// array as the exact sum of the parts they append.
template <std::size_t N>
void append(std::array<std::uint8_t, N>& out, std::size_t& at, std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  at += bytes.size();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Plain ASCII ranges, independent of the locale; bytes from 0x80 up fail them whether char is
// signed or not.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::optional<PairingOffer> make_pairing_offer(const KeyPin& pc_pin, std::uint64_t now_us,
                                               std::string_view pc_name, RandomSource random) {
  PairingOffer offer;
  // Fills the secret in place and must come first, as both the URI and the tag are derived from
  // it.
  if (!(random ? random : crypto::random_bytes)(offer.secret)) return std::nullopt;
  offer.pc_name = std::string(pc_name);
  offer.uri = pairing_uri(pc_pin, offer.secret, offer.pc_name);
  offer.expires_us = now_us + kOfferLifetimeUs;
  const auto tag = pairing_tag(offer.secret);
  if (!tag) return std::nullopt;
  offer.tag = *tag;
  return offer;
}

std::string pairing_uri(const KeyPin& pc_pin, const Secret& secret, std::string_view pc_name) {
  std::string uri = "olvo://pair?v=1&k=";
  uri += to_hex_narrow(pc_pin);
  uri += "&s=";
  uri += to_hex_narrow(secret);
  uri += "&n=";
  uri += percent_encode(pc_name);
  return uri;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    if (is_unreserved(c)) {
      out += c;
    } else {
      // Without the unsigned cast a byte such as 0xC3 could be negative and index before kDigits;
      // as 195 it gives 12 and 3, hence "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
  }
  return out;
}

std::optional<PairingTag> pairing_tag(const Secret& secret) {
  std::array<std::uint8_t, kTagLabel.size() + 32> message{};
  std::size_t at = 0;
  append(message, at, bytes_of(kTagLabel));
  append(message, at, secret);
  const auto digest = crypto::sha256(message);
  if (!digest) return std::nullopt;
  PairingTag tag{};
  std::copy_n(digest->begin(), tag.size(), tag.begin());
  return tag;
}

std::optional<PairProof> compute_pair_proof(const Secret& secret, const KeyPin& phone_pin,
                                            const KeyPin& pc_pin) {
  // 12 + 32 + 32 = 76 bytes. The phone pin goes before the PC pin, and swapping them gives a
  // different proof.
  std::array<std::uint8_t, kProofLabel.size() + 32 + 32> message{};
  std::size_t at = 0;
  append(message, at, bytes_of(kProofLabel));
  append(message, at, phone_pin);
  append(message, at, pc_pin);
  return crypto::hmac_sha256(secret, message);
}

bool verify_pair_proof(const Secret& secret, const KeyPin& phone_pin, const KeyPin& pc_pin,
                       const PairProof& proof) {
  const auto expected = compute_pair_proof(secret, phone_pin, pc_pin);
  if (!expected) return false;
  // Every byte is looked at whatever the earlier ones gave, so timing tells an attacker nothing about a
  // prefix. The volatile accumulator keeps the compiler from turning the loop into an early-exit comparison.
  volatile unsigned difference = 0;
  for (std::size_t i = 0; i < proof.size(); ++i) {
    // XOR leaves a bit set where the bytes differ and OR keeps it, so the result is zero only if
    // all 32 bytes match.
    difference = difference | static_cast<unsigned>((*expected)[i] ^ proof[i]);
  }
  return difference == 0;
}

}  // namespace olvo::pairing
