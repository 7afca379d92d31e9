#pragma once

// Text helpers. Narrow text is UTF-8, wide text UTF-16.

#include <cstdint>
#include <string>
#include <string_view>

namespace olvo {

// Conversions through the system (code page UTF-8, flags 0): ill-formed input is replaced by U+FFFD rather
// than refused; an empty input, or one that the system refuses, gives an empty result.
std::string to_utf8(std::wstring_view text);
std::wstring to_utf16(std::string_view text);

// Drops leading, then trailing blanks (0x20 only) from the view in place and returns it.
std::string_view trim_spaces(std::string_view& text);

// True for bytes 0x80 to 0xBF.
constexpr bool is_utf8_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace olvo
