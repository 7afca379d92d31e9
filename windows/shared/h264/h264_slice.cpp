#include "shared/h264/h264_slice.h"

#include "shared/h264/h264_bits.h"

#include <algorithm>
#include <vector>

namespace olvo::h264 {
namespace {

constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalTypeSlice = 1;
constexpr std::uint8_t kNalTypeIdrSlice = 5;
constexpr std::uint32_t kMaxSliceType = 9;
constexpr std::uint32_t kSliceTypeB = 1;
constexpr std::uint32_t kSliceTypes = 5;  // 5 to 9 repeat 0 to 4 for every slice of the picture
// The two codes read take at most 63 + 7 bits: 9 bytes, which 16 bytes hold even after removing the most
// emulation-prevention bytes they can contain.
constexpr std::size_t kHeaderBytes = 16;

}  // namespace

std::optional<std::uint32_t> slice_type(std::span<const std::uint8_t> nal) {
  if (nal.size() < 2 || (nal[0] & 0x80) != 0) return std::nullopt;
  const std::uint8_t type = nal[0] & kNalTypeMask;
  if (type != kNalTypeSlice && type != kNalTypeIdrSlice) return std::nullopt;
  const std::vector<std::uint8_t> rbsp =
      unescape_rbsp(nal.subspan(1, std::min(nal.size() - 1, kHeaderBytes)));
  BitReader reader(rbsp);
  reader.read_ue();  // first_mb_in_slice
  const std::uint32_t slice = reader.read_ue();
  if (!reader.ok || slice > kMaxSliceType) return std::nullopt;
  return slice;
}

bool is_b_slice(std::span<const std::uint8_t> nal) {
  const auto type = slice_type(nal);
  return type && *type % kSliceTypes == kSliceTypeB;
}

bool has_b_slice(std::span<const std::uint8_t> nals) {
  while (nals.size() >= 4) {
    const std::size_t length = (std::size_t{nals[0]} << 24) | (std::size_t{nals[1]} << 16) |
                               (std::size_t{nals[2]} << 8) | std::size_t{nals[3]};
    nals = nals.subspan(4);
    if (length == 0 || length > nals.size()) return false;
    if (is_b_slice(nals.first(length))) return true;
    nals = nals.subspan(length);
  }
  return false;
}

}  // namespace olvo::h264
