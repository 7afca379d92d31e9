#include "shared/wire/wire_text.h"

namespace olvo::v1 {

bool is_valid_text(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t count = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      count = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      count = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (count > bytes.size() - i) return false;
    for (std::size_t k = 1; k < count; ++k) {
      const std::uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (count == 3 && cp < 0x800) return false;
    if (count == 4 && cp < 0x10000) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp > 0x10FFFF) return false;
    i += count;
  }
  return true;
}

bool is_valid_text(std::string_view text) {
  return is_valid_text(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> read_text(std::span<const std::uint8_t> bytes, std::size_t min_length) {
  if (bytes.size() < min_length || bytes.size() > kMaxTextBytes || !is_valid_text(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

bool is_printable_ascii(std::span<const std::uint8_t> bytes, std::size_t max_length) {
  if (bytes.empty() || bytes.size() > max_length) return false;
  for (std::uint8_t b : bytes) {
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

}  // namespace olvo::v1
