#include "shared/h264/h264_bits.h"

namespace olvo::h264 {

std::uint32_t BitReader::read_bit() {
  if (position >= static_cast<std::uint64_t>(size) * 8) {
    ok = false;
    return 0;
  }
  const std::uint8_t byte = data[position / 8];
  const auto bit = static_cast<std::uint32_t>((byte >> (7 - position % 8)) & 1u);
  ++position;
  return bit;
}

std::uint32_t BitReader::read_bits(unsigned n) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) value = (value << 1) | read_bit();
  return value;
}

std::uint32_t BitReader::read_ue() {
  if (!ok) return 0;
  unsigned zeros = 0;
  for (;;) {
    const std::uint32_t bit = read_bit();
    if (!ok) return 0;
    if (bit == 1) break;
    if (++zeros > 31) {
      ok = false;
      return 0;
    }
  }
  const std::uint32_t suffix = read_bits(zeros);
  if (!ok) return 0;
  // 2^zeros - 1 + suffix: at most 2^32 - 2 with 31 zeros, so 32 bits hold it.
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1) + suffix;
}

std::int32_t BitReader::read_se() {
  const std::uint64_t k = read_ue();
  const auto magnitude = static_cast<std::int32_t>((k + 1) / 2);
  return (k % 2 == 1) ? magnitude : -magnitude;
}

void BitWriter::write_bit(std::uint32_t bit) {
  if (position == 0) bytes.push_back(0);
  if (bit != 0) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80u >> position));
  position = (position + 1) % 8;
}

void BitWriter::write_bits(std::uint32_t value, unsigned n) {
  for (unsigned i = n; i > 0; --i) write_bit((value >> (i - 1)) & 1u);
}

void BitWriter::write_ue(std::uint32_t value) {
  const std::uint64_t m = std::uint64_t{value} + 1;
  unsigned n = 0;
  while ((m >> (n + 1)) != 0) ++n;
  for (unsigned i = 0; i < n; ++i) write_bit(0);
  for (unsigned i = n + 1; i > 0; --i) write_bit(static_cast<std::uint32_t>((m >> (i - 1)) & 1u));
}

void BitWriter::write_trailing_bits() {
  write_bit(1);
  while (position != 0) write_bit(0);
}

std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  unsigned zeros = 0;
  for (const std::uint8_t b : bytes) {
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

void escape_rbsp(std::span<const std::uint8_t> rbsp, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + rbsp.size() + rbsp.size() / 2);
  unsigned zeros = 0;
  for (const std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 0x03) {
      out.push_back(0x03);
      zeros = 0;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    out.push_back(b);
  }
}

}  // namespace olvo::h264
