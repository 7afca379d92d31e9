#pragma once

#include <cstdint>
#include <vector>

// The stamped test streams are Annex B files in which every access unit begins with an access unit delimiter
// (00 00 00 01 09): the decoder tests and the decode benchmark feed them one access unit at a time.
namespace olvo::stamp {

// The access units of such a stream, each from its delimiter to the next; bytes before the first delimiter
// are left out.
std::vector<std::vector<std::uint8_t>> access_units(const std::vector<std::uint8_t>& stream);

// True when the access unit holds an IDR slice (NAL type 5 after a three-byte start code).
bool is_idr(const std::vector<std::uint8_t>& unit);

}  // namespace olvo::stamp
