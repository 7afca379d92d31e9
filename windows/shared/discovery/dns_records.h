#pragma once

#include "shared/pairing/pairing_offer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvo::discovery {

// The phones' DNS-SD service type, normalized (lowercase, no trailing dot).
inline constexpr std::string_view kServiceType = "_olvo._tcp.local";

enum class RecordKind : std::uint8_t { ptr = 0, srv = 1, txt = 2, a = 3 };

// One record as the browser receives it.
struct DnsRecord {
  RecordKind kind = RecordKind::ptr;
  std::string name;                       // owner name as received
  std::uint32_t ttl_s = 0;                // 0: the record is withdrawn
  std::string target;                     // PTR: service instance; SRV: host
  std::uint16_t port = 0;                 // SRV
  std::vector<std::string> strings;       // TXT: character strings in order
  std::array<std::uint8_t, 4> address{};  // A: first byte = first octet
};

// What a TXT record says: valid when it names protocol version 1 and is well-formed; the pairing tag is
// advertised while the phone pairs.
struct TxtInfo {
  std::optional<pairing::PairingTag> pairing_tag;
  bool valid = false;

  friend bool operator==(const TxtInfo&, const TxtInfo&) = default;
};

// Lowercase (ASCII only) without one trailing dot; nothing for an empty name, a lone dot, 256 bytes or more,
// or a NUL byte.
std::optional<std::string> normalize_dns_name(std::string_view name);

// A normalized name "<label...>._olvo._tcp.local" with at least one byte before the dot.
bool is_service_instance(std::string_view normalized);

// Not 0.x.x.x, not loopback, not multicast or reserved (224 and above).
bool is_usable_ipv4(const std::array<std::uint8_t, 4>& address);

// now + seconds, saturating.
std::uint64_t expiry_us(std::uint64_t now_us, std::uint32_t seconds);

TxtInfo parse_txt(const std::vector<std::string>& strings);

// Exactly 16 hex digits of either case, high nibble first.
std::optional<pairing::PairingTag> parse_pairing_tag(std::string_view text);
int hex_nibble(char c);  // 0..15, or -1
char ascii_lower(char c);
bool is_printable(char c);  // 0x20..0x7E

}  // namespace olvo::discovery
