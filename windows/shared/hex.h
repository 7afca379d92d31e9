#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace olvo {

// Lowercase hex text, two digits per byte, high nibble first.
std::wstring to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex_narrow(std::span<const std::uint8_t> bytes);

}  // namespace olvo
