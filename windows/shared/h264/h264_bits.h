#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace olvo::h264 {

// Reads bits most significant first. The first read past the end or the first malformed code clears `ok` for
// good; later reads then give 0, so a parser can read a whole structure and check `ok` once.
struct BitReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t position = 0;  // bits from the start
  bool ok = true;

  explicit BitReader(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

  std::uint32_t read_bit();
  std::uint32_t read_bits(unsigned n);  // n up to 32
  bool read_flag() { return read_bit() != 0; }
  // Exponential-Golomb codes; more than 31 leading zeros is malformed.
  std::uint32_t read_ue();
  std::int32_t read_se();
};

struct BitWriter {
  std::vector<std::uint8_t> bytes;
  unsigned position = 0;  // bits used in the last byte, 0..7

  void write_bit(std::uint32_t bit);
  void write_bits(std::uint32_t value, unsigned n);  // the n low bits, most significant first
  void write_ue(std::uint32_t value);
  // rbsp_trailing_bits: a one, then zeros up to the byte boundary.
  void write_trailing_bits();
};

// Drops each 0x03 that follows two zero bytes (emulation prevention).
std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> bytes);

// Appends `rbsp` to `out`, inserting 0x03 before any byte 0..3 that follows two zero bytes, so the unit can
// never contain a start code.
void escape_rbsp(std::span<const std::uint8_t> rbsp, std::vector<std::uint8_t>& out);

}  // namespace olvo::h264
