#pragma once

#include "shared/h264/h264_bits.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olvo::h264 {

// Longest parameter set taken from the phone, and the longest one written back.
inline constexpr std::size_t kMaxSpsBytes = 1024;

// What the feeder prints about a sequence parameter set and what the rewrite needs.
struct SpsInfo {
  std::uint8_t profile_idc = 0;
  std::uint8_t level_idc = 0;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t max_num_ref_frames = 0;
  std::uint32_t pic_width_in_mbs = 0;
  std::uint32_t pic_height_in_map_units = 0;
  bool frame_mbs_only_flag = false;
  bool vui_parameters_present_flag = false;
  bool bitstream_restriction_flag = false;
  std::uint32_t max_num_reorder_frames = 0;  // 0 without a bitstream restriction
  std::uint32_t max_dec_frame_buffering = 0;
};

// The VUI's bitstream restriction apart from the two reordering values; the defaults hold when there is none.
struct BitstreamRestriction {
  bool motion_vectors_over_pic_boundaries_flag = true;
  std::uint32_t max_bytes_per_pic_denom = 2;
  std::uint32_t max_bits_per_mb_denom = 1;
  std::uint32_t log2_max_mv_length_horizontal = 16;
  std::uint32_t log2_max_mv_length_vertical = 16;
};

struct SpsParse {
  SpsInfo info;
  std::vector<std::uint8_t> rbsp;  // the payload after the NAL header, emulation prevention removed
  // Bit offset into the RBSP of bitstream_restriction_flag when there is a VUI, else of
  // vui_parameters_present_flag: everything before it is kept by the rewrite.
  std::uint64_t restriction_position = 0;
  BitstreamRestriction restriction;
};

// One NAL unit, header byte included, no start code. Nothing for anything but a well-formed SPS.
std::optional<SpsParse> parse_sps_full(std::span<const std::uint8_t> nal);
std::optional<SpsInfo> parse_sps(std::span<const std::uint8_t> nal);

// The SPS declaring no reordering (max_num_reorder_frames 0, max_dec_frame_buffering = max_num_ref_frames),
// so the decoder outputs each picture at once. Nothing when the unit is no valid SPS, already declares that,
// or declares that pictures are reordered: promising no reordering for such a stream makes the decoder put
// its pictures out in decoding order, and it drops those that would go back in time.
std::optional<std::vector<std::uint8_t>> rewrite_sps(std::span<const std::uint8_t> nal);

// The stream's own word on reordering: its bitstream restriction allows reordered pictures.
bool declares_reordering(const SpsInfo& info);
// Reordering is impossible: picture order count type 2 ties display order to decoding order, and a
// bitstream restriction with max_num_reorder_frames 0 says so. Otherwise the slices tell (B slices).
bool rules_out_reordering(const SpsInfo& info);

// Parts of the walk, each false on a malformed or out-of-range field.
bool skip_scaling_list(BitReader& reader, unsigned size);
bool parse_vui(BitReader& reader, SpsParse& parse);
bool skip_hrd_parameters(BitReader& reader);

}  // namespace olvo::h264
