#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace olvo::h264 {

// Appends the start code 00 00 00 01 and the unit.
void append_annex_b(std::span<const std::uint8_t> nal, std::vector<std::uint8_t>& out);

// Converts a frame's NAL units, each behind a 4-byte big-endian length, to start-code form appended to `out`.
// A malformed list (short length field, zero length, length past the end) appends nothing and gives false.
bool to_annex_b(std::span<const std::uint8_t> nals, std::vector<std::uint8_t>& out);

}  // namespace olvo::h264
