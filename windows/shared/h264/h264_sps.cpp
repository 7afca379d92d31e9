/*
 * Walks a sequence parameter set field by field to learn its size, reference count and reordering
 * limits, and can write back a copy that promises no reordering. parse_sps_full checks the header,
 * unescapes the payload and moves one BitReader through it in syntax order, handing that same
 * reader to parse_vui. Read errors and out-of-range codes gather in reader.ok, which is tested at
 * intervals. The walk also records the bit where the restriction belongs. rewrite_sps copies the
 * bits before that point and writes new ones after it.
 */
#include "shared/h264/h264_sps.h"

#include <array>

namespace olvo::h264 {
namespace {

constexpr std::uint8_t kForbiddenBit = 0x80;
constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalTypeSps = 7;
constexpr std::uint32_t kMaxRefFrames = 16;
// Compared with the minus1 codes using >=, so a code of 1023, meaning 1024 macroblocks or 16384
// pixels, is the largest accepted.
constexpr std::uint32_t kMaxSizeInMbs = 1024;
// Shared limit for the two denominators, the two vector lengths and the frame buffering.
constexpr std::uint32_t kMaxRestrictionValue = 16;

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool has_chroma_info(std::uint8_t profile_idc) {
  static constexpr std::array<std::uint8_t, 13> kProfiles = {100, 110, 122, 244, 44,  83, 86,
                                                             118, 128, 138, 139, 134, 135};
  for (const auto p : kProfiles) {
    if (p == profile_idc) return true;
  }
  return false;
}

// A ue code that must not exceed `max`; clears ok otherwise.
std::uint32_t read_ue_max(BitReader& reader, std::uint32_t max) {
  const std::uint32_t value = reader.read_ue();
  // The value is still returned when it is too large, so a caller must test ok before relying on
  // it as a loop bound.
  if (value > max) reader.ok = false;
  return value;
}

}  // namespace

// The entries are not kept, but they must be decoded because their values decide how many codes
// the list holds. Once next becomes 0, the remaining entries repeat last and no more codes are
// read.
bool skip_scaling_list(BitReader& reader, unsigned size) {
  int last = 8;
  int next = 8;
  for (unsigned i = 0; i < size; ++i) {
    if (next != 0) {
      const std::int32_t delta = reader.read_se();
      if (!reader.ok || delta < -128 || delta > 127) return false;
      // Adding 256 keeps the dividend positive, as last is at least 1 and delta at least -128.
      // From the starting 8, a delta of -8 gives 256 % 256 = 0 and ends the codes, while last 200
      // with delta 127 wraps to 71.
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

bool skip_hrd_parameters(BitReader& reader) {
  const std::uint32_t cpb_cnt_minus1 = read_ue_max(reader, 31);
  // Tested before the count is used; the largest count code, 31, means 32 entries because the loop
  // includes its bound.
  if (!reader.ok) return false;
  reader.read_bits(4);  // bit_rate_scale
  reader.read_bits(4);  // cpb_size_scale
  for (std::uint32_t i = 0; i <= cpb_cnt_minus1 && reader.ok; ++i) {
    reader.read_ue();   // bit_rate_value_minus1
    reader.read_ue();   // cpb_size_value_minus1
    reader.read_bit();  // cbr_flag
  }
  reader.read_bits(20);  // four 5-bit delay and length fields
  return reader.ok;
}

// Expects the reader just past vui_parameters_present_flag and info.max_num_ref_frames already
// filled in, since the buffering check at the end compares against it. Skipped fields must still
// be consumed at their exact widths, or restriction_position would point at the wrong bit.
bool parse_vui(BitReader& reader, SpsParse& parse) {
  if (reader.read_flag()) {            // aspect_ratio_info_present_flag
    if (reader.read_bits(8) == 255) {  // aspect_ratio_idc: Extended_SAR
      reader.read_bits(16);
      reader.read_bits(16);
    }
  }
  if (reader.read_flag()) reader.read_bit();       // overscan_info_present_flag, overscan_appropriate_flag
  if (reader.read_flag()) {                        // video_signal_type_present_flag
    reader.read_bits(3);                           // video_format
    reader.read_bit();                             // video_full_range_flag
    if (reader.read_flag()) reader.read_bits(24);  // colour primaries, transfer, matrix
  }
  if (reader.read_flag()) {  // chroma_loc_info_present_flag
    read_ue_max(reader, 5);
    read_ue_max(reader, 5);
  }
  if (reader.read_flag()) {  // timing_info_present_flag
    reader.read_bits(32);
    reader.read_bits(32);
    reader.read_bit();
  }
  const bool nal_hrd = reader.read_flag();
  if (nal_hrd && !skip_hrd_parameters(reader)) return false;
  const bool vcl_hrd = reader.read_flag();
  if (vcl_hrd && !skip_hrd_parameters(reader)) return false;
  // This bit exists once if either HRD is present, which is why both flags are kept until here.
  if (nal_hrd || vcl_hrd) reader.read_bit();  // low_delay_hrd_flag
  reader.read_bit();                          // pic_struct_present_flag
  if (!reader.ok) return false;

  // Replaces the position set by parse_sps_full, so the VUI presence flag and the fields read so
  // far fall within the bits the rewrite copies.
  parse.restriction_position = reader.position;
  parse.info.bitstream_restriction_flag = reader.read_flag();
  // Without a restriction, parse.restriction keeps its defaults, and those are what the rewrite
  // then writes.
  if (parse.info.bitstream_restriction_flag) {
    BitstreamRestriction& r = parse.restriction;
    r.motion_vectors_over_pic_boundaries_flag = reader.read_flag();
    r.max_bytes_per_pic_denom = read_ue_max(reader, kMaxRestrictionValue);
    r.max_bits_per_mb_denom = read_ue_max(reader, kMaxRestrictionValue);
    r.log2_max_mv_length_horizontal = read_ue_max(reader, kMaxRestrictionValue);
    r.log2_max_mv_length_vertical = read_ue_max(reader, kMaxRestrictionValue);
    // Needs no limit of its own: the comparison below holds it to max_dec_frame_buffering, which
    // is at most 16.
    parse.info.max_num_reorder_frames = reader.read_ue();
    parse.info.max_dec_frame_buffering = read_ue_max(reader, kMaxRestrictionValue);
    if (parse.info.max_num_reorder_frames > parse.info.max_dec_frame_buffering ||
        parse.info.max_dec_frame_buffering < parse.info.max_num_ref_frames) {
      return false;
    }
  }
  return reader.ok;
}

std::optional<SpsParse> parse_sps_full(std::span<const std::uint8_t> nal) {
  if (nal.size() < 2 || nal.size() > kMaxSpsBytes) return std::nullopt;
  if ((nal[0] & kForbiddenBit) != 0 || (nal[0] & kNalTypeMask) != kNalTypeSps) return std::nullopt;

  SpsParse parse;
  // Positions count bits in this unescaped payload, not in the NAL unit, so the rewrite has to
  // copy from the same buffer.
  parse.rbsp = unescape_rbsp(nal.subspan(1));
  BitReader reader(parse.rbsp);
  SpsInfo& info = parse.info;

  info.profile_idc = static_cast<std::uint8_t>(reader.read_bits(8));
  reader.read_bits(8);  // constraint flags and reserved bits
  info.level_idc = static_cast<std::uint8_t>(reader.read_bits(8));
  read_ue_max(reader, 31);  // seq_parameter_set_id

  if (has_chroma_info(info.profile_idc)) {
    const std::uint32_t chroma_format_idc = read_ue_max(reader, 3);
    if (chroma_format_idc == 3) reader.read_bit();  // separate_colour_plane_flag
    read_ue_max(reader, 6);                         // bit_depth_luma_minus8
    read_ue_max(reader, 6);                         // bit_depth_chroma_minus8
    reader.read_bit();                              // qpprime_y_zero_transform_bypass_flag
    if (reader.read_flag()) {                       // seq_scaling_matrix_present_flag
      // Each list has its own presence flag. The first six have 16 entries and the rest 64; chroma
      // format 3 carries four more of the large ones.
      const unsigned lists = chroma_format_idc == 3 ? 12 : 8;
      for (unsigned i = 0; i < lists && reader.ok; ++i) {
        if (reader.read_flag() && !skip_scaling_list(reader, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }

  read_ue_max(reader, 12);  // log2_max_frame_num_minus4
  info.pic_order_cnt_type = read_ue_max(reader, 2);
  if (info.pic_order_cnt_type == 0) {
    read_ue_max(reader, 12);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (info.pic_order_cnt_type == 1) {
    reader.read_bit();  // delta_pic_order_always_zero_flag
    reader.read_se();   // offset_for_non_ref_pic
    reader.read_se();   // offset_for_top_to_bottom_field
    const std::uint32_t cycle = read_ue_max(reader, 255);
    // Testing ok in the loop condition stops an oversized or cut-off cycle at once.
    for (std::uint32_t i = 0; i < cycle && reader.ok; ++i) reader.read_se();  // offset_for_ref_frame
  }

  info.max_num_ref_frames = reader.read_ue();
  reader.read_bit();  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t width_minus1 = reader.read_ue();
  const std::uint32_t height_minus1 = reader.read_ue();
  if (!reader.ok || info.max_num_ref_frames > kMaxRefFrames || width_minus1 >= kMaxSizeInMbs ||
      height_minus1 >= kMaxSizeInMbs) {
    return std::nullopt;
  }
  info.pic_width_in_mbs = width_minus1 + 1;
  info.pic_height_in_map_units = height_minus1 + 1;

  info.frame_mbs_only_flag = reader.read_flag();
  if (!info.frame_mbs_only_flag) reader.read_bit();  // mb_adaptive_frame_field_flag
  reader.read_bit();                                 // direct_8x8_inference_flag
  if (reader.read_flag()) {                          // frame_cropping_flag
    // The crop offsets are consumed but not stored, so the reported size is the coded one in whole
    // macroblocks.
    for (int i = 0; i < 4; ++i) reader.read_ue();
  }

  // Taken before the flag is read, so that without a VUI the rewrite can put a 1 in place of this
  // flag. parse_vui moves the position further when there is one.
  parse.restriction_position = reader.position;
  info.vui_parameters_present_flag = reader.read_flag();
  if (info.vui_parameters_present_flag && !parse_vui(reader, parse)) return std::nullopt;
  if (!reader.ok) return std::nullopt;
  return parse;
}

std::optional<SpsInfo> parse_sps(std::span<const std::uint8_t> nal) {
  auto parse = parse_sps_full(nal);
  if (!parse) return std::nullopt;
  return parse->info;
}

std::optional<std::vector<std::uint8_t>> rewrite_sps(std::span<const std::uint8_t> nal) {
  const auto parse = parse_sps_full(nal);
  if (!parse) return std::nullopt;
  const SpsInfo& info = parse->info;
  if (declares_reordering(info)) return std::nullopt;
  // Already exactly what the rewrite would declare. This also makes a second rewrite of its own
  // output return nothing.
  if (info.bitstream_restriction_flag && info.max_num_reorder_frames == 0 &&
      info.max_dec_frame_buffering == info.max_num_ref_frames) {
    return std::nullopt;
  }

  BitWriter writer;
  // Copied bit by bit because the position seldom falls on a byte boundary.
  BitReader copy(parse->rbsp);
  while (copy.position < parse->restriction_position) writer.write_bit(copy.read_bit());
  // Here the copy ended just before the presence flag, so the flag and the eight absent fields
  // ahead of the restriction have to be added.
  if (!info.vui_parameters_present_flag) {
    writer.write_bit(1);
    // aspect ratio, overscan, video signal, chroma location, timing, NAL HRD, VCL HRD, pic struct: all absent
    writer.write_bits(0, 8);
  }
  const BitstreamRestriction& r = parse->restriction;
  writer.write_bit(1);  // bitstream_restriction_flag
  writer.write_bit(r.motion_vectors_over_pic_boundaries_flag ? 1 : 0);
  writer.write_ue(r.max_bytes_per_pic_denom);
  writer.write_ue(r.max_bits_per_mb_denom);
  writer.write_ue(r.log2_max_mv_length_horizontal);
  writer.write_ue(r.log2_max_mv_length_vertical);
  writer.write_ue(0);                        // max_num_reorder_frames
  // The lowest value parse_vui accepts, as it refuses buffering below the reference count.
  writer.write_ue(info.max_num_ref_frames);  // max_dec_frame_buffering
  writer.write_trailing_bits();

  std::vector<std::uint8_t> out;
  // The header byte is not part of the escaped payload, so it goes in first and unchanged.
  out.push_back(nal[0]);
  escape_rbsp(writer.bytes, out);
  // Tested after escaping, since both the added fields and new emulation-prevention bytes lengthen
  // the unit.
  if (out.size() > kMaxSpsBytes) return std::nullopt;
  return out;
}

bool declares_reordering(const SpsInfo& info) {
  return info.bitstream_restriction_flag && info.max_num_reorder_frames > 0;
}

bool rules_out_reordering(const SpsInfo& info) {
  // A declared reorder count wins even over picture order count type 2. Past this line, a
  // restriction can only mean a count of 0.
  if (declares_reordering(info)) return false;
  return info.pic_order_cnt_type == 2 || info.bitstream_restriction_flag;
}

}  // namespace olvo::h264
