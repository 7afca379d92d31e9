#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace olvo::v1 {

// Longest text field the wire protocol carries (names of phones and PCs).
inline constexpr std::size_t kMaxTextBytes = 64;

// Strict UTF-8 as the wire protocol accepts it from a peer: shortest forms only, no surrogates, nothing above
// U+10FFFF, and no control characters (C0, DEL and C1, so tab and line ends too). An empty text is valid.
bool is_valid_text(std::span<const std::uint8_t> bytes);
bool is_valid_text(std::string_view text);

// The bytes as a string when there are min_length..64 of them and they pass is_valid_text.
std::optional<std::string> read_text(std::span<const std::uint8_t> bytes, std::size_t min_length);

// 1..max_length bytes, each 0x20..0x7E.
bool is_printable_ascii(std::span<const std::uint8_t> bytes, std::size_t max_length);

}  // namespace olvo::v1
