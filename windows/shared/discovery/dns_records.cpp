/*
 * Turns names, addresses, lifetimes and TXT strings received from the network into checked values,
 * and refuses malformed input with an empty or invalid result instead of an exception. The
 * functions keep no state. Names must pass through normalize_dns_name before is_service_instance
 * or a plain string comparison gives a meaningful answer; parse_txt lowercases its keys itself and
 * hands the tag text to parse_pairing_tag.
 */
#include "shared/discovery/dns_records.h"

#include <algorithm>
#include <limits>

namespace olvo::discovery {
namespace {

// A TXT record carries at most 16 strings of at most 255 bytes each.
constexpr std::size_t kMaxTxtStrings = 16;
constexpr std::size_t kMaxTxtString = 255;
constexpr std::size_t kMaxNameBytes = 255;

}  // namespace

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
bool is_printable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> normalize_dns_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // The dot goes before the length check, so 255 bytes plus a dot still pass.
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxNameBytes) return std::nullopt;
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_service_instance(std::string_view normalized) {
  // The size test comes first: it keeps the index of the dot from wrapping below zero. With the
  // 16-byte type the shortest match has 18 bytes.
  return normalized.size() >= kServiceType.size() + 2 && normalized.ends_with(kServiceType) &&
         normalized[normalized.size() - kServiceType.size() - 1] == '.';
}

bool is_usable_ipv4(const std::array<std::uint8_t, 4>& address) {
  return address[0] != 0 && address[0] != 127 && address[0] < 224;
}

std::uint64_t expiry_us(std::uint64_t now_us, std::uint32_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t span = std::uint64_t{seconds} * 1'000'000;  // at most about 4.3e15: no overflow
  // Compared by subtraction, because now_us + span could itself wrap around.
  return now_us > kMax - span ? kMax : now_us + span;
}

std::optional<pairing::PairingTag> parse_pairing_tag(std::string_view text) {
  pairing::PairingTag tag{};
  if (text.size() != tag.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const int high = hex_nibble(text[2 * i]);
    const int low = hex_nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    tag[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return tag;
}

TxtInfo parse_txt(const std::vector<std::string>& strings) {
  // Returned on every refusal, so a tag parsed before the bad string is never handed out.
  const TxtInfo invalid{};
  if (strings.size() > kMaxTxtStrings) return invalid;
  TxtInfo info;
  bool version_seen = false;
  std::vector<std::string> keys;
  for (const std::string& s : strings) {
    if (s.size() > kMaxTxtString) return invalid;
    if (s.empty()) continue;
    const std::size_t eq = s.find('=');
    // Without '=' eq is npos and the whole string becomes the key.
    std::string key = s.substr(0, eq);
    const std::optional<std::string_view> value =
        eq == std::string::npos ? std::nullopt : std::optional(std::string_view(s).substr(eq + 1));
    if (key.empty() || !std::all_of(key.begin(), key.end(), is_printable)) return invalid;
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
    // Runs after lowercasing, so "V=1" following "v=1" is a duplicate.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return invalid;
    if (key == "v") {
      // An absent value also differs from "1", so a bare "v" is refused like "v=".
      if (value != "1") return invalid;
      version_seen = true;
    } else if (key == "pt") {
      if (!value) return invalid;
      info.pairing_tag = parse_pairing_tag(*value);
      if (!info.pairing_tag) return invalid;
    }
    keys.push_back(std::move(key));
  }
  if (!version_seen) return invalid;
  info.valid = true;
  return info;
}

}  // namespace olvo::discovery
