/*
 * Turns an Sps description into a complete NAL unit. The build function writes the fields in
 * bitstream order through a BitWriter, and the flags and optionals of the description decide which
 * conditional parts follow their presence bits. It then adds the trailing bits and escapes the
 * payload behind the header byte. The order of the writes is the format itself: one moved or
 * missing write shifts the meaning of every later bit.
 */
#pragma once

// Writes sequence parameter sets from a description, so tests and fuzz seeds say what an SPS holds rather
// than carrying pasted hex.

#include "shared/h264/h264_bits.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace olvo::h264::fixture {

struct Restriction {
  bool mv_over_boundaries = true;
  std::uint32_t bytes_denom = 2, bits_denom = 1, mv_h = 16, mv_v = 16;
  std::uint32_t reorder = 0, buffering = 0;
};

// A member left off still writes its presence bit as 0; when on, the fields behind that bit get
// fixed values, except for chroma_loc and restriction, which bring their own.
struct Vui {
  bool aspect_extended = false;  // aspect_ratio_idc 255 with a SAR
  bool video_signal = false;     // with a colour description
  std::optional<std::uint32_t> chroma_loc;
  bool timing = false;
  bool nal_hrd = false;
  std::optional<Restriction> restriction;
};

struct Sps {
  std::uint8_t header = 0x67;
  std::uint8_t profile = 66, constraints = 0xC0, level = 31;
  std::uint32_t sps_id = 0;
  bool scaling_matrix = false;  // high profiles only: list 0 present with a short run
  std::int32_t scaling_delta = 5;
  std::uint32_t poc_type = 0;
  std::vector<std::int32_t> poc_cycle;  // type 1 offsets
  std::uint32_t refs = 1;
  // Sizes count 16-pixel macroblocks less one: 79 and 44 give 80 x 45 blocks, or 1280 x 720.
  std::uint32_t width_minus1 = 79, height_minus1 = 44;
  // When false, height_minus1 counts pairs of macroblock rows, so 44 then means 90 rows.
  bool frame_mbs_only = true;
  bool cropping = false;
  std::optional<Vui> vui;
};

// Maps signed values to the unsigned code: 0 to 0, 1 to 1, -1 to 2, 2 to 3. The 64-bit product
// keeps the doubling of a large value from overflowing.
inline void write_se(BitWriter& w, std::int32_t v) {
  w.write_ue(v > 0 ? static_cast<std::uint32_t>(2 * std::int64_t{v} - 1)
                   : static_cast<std::uint32_t>(-2 * std::int64_t{v}));
}

inline void write_hrd(BitWriter& w) {
  w.write_ue(1);  // two CPB entries
  w.write_bits(0x4, 4);
  w.write_bits(0x3, 4);
  for (int i = 0; i < 2; ++i) {
    w.write_ue(1000);
    w.write_ue(2000);
    w.write_bit(0);
  }
  // Four 5-bit length fields written in one go.
  w.write_bits(0xABCDE, 20);
}

inline std::vector<std::uint8_t> build(const Sps& s) {
  BitWriter w;
  w.write_bits(s.profile, 8);
  w.write_bits(s.constraints, 8);
  w.write_bits(s.level, 8);
  w.write_ue(s.sps_id);
  // The scaling_matrix flag has no effect under any other profile value, as these fields are then
  // left out.
  if (s.profile == 100) {
    w.write_ue(1);  // 4:2:0
    w.write_ue(0);
    w.write_ue(0);
    w.write_bit(0);
    w.write_bit(s.scaling_matrix ? 1 : 0);
    if (s.scaling_matrix) {
      for (int i = 0; i < 8; ++i) {
        w.write_bit(i == 0 || i == 6 ? 1 : 0);
        if (i == 0) {
          write_se(w, s.scaling_delta);
          // Scaling starts from 8, so the default delta of 5 gives 13 and -13 brings it to 0. Any
          // other delta from -128 to 127 does not end the list at this entry.
          write_se(w, -13);  // next becomes 0: the rest of the list reads nothing
        } else if (i == 6) {
          // List 6 is the first 8x8 list. The scale alternates between 7 and 8 and never reaches
          // 0, so all 64 deltas are read.
          for (int k = 0; k < 64; ++k) write_se(w, k % 2 ? 1 : -1);
        }
      }
    }
  }
  w.write_ue(0);  // log2_max_frame_num_minus4
  w.write_ue(s.poc_type);
  // Type 2 has no fields of its own, so neither branch writes anything for it.
  if (s.poc_type == 0) {
    w.write_ue(2);
  } else if (s.poc_type == 1) {
    w.write_bit(0);
    write_se(w, -1);
    write_se(w, 2);
    w.write_ue(static_cast<std::uint32_t>(s.poc_cycle.size()));
    for (const auto o : s.poc_cycle) write_se(w, o);
  }
  w.write_ue(s.refs);
  w.write_bit(0);
  w.write_ue(s.width_minus1);
  w.write_ue(s.height_minus1);
  w.write_bit(s.frame_mbs_only ? 1 : 0);
  if (!s.frame_mbs_only) w.write_bit(1);
  w.write_bit(1);
  w.write_bit(s.cropping ? 1 : 0);
  if (s.cropping) {
    w.write_ue(0);
    w.write_ue(0);
    w.write_ue(0);
    // The bottom offset. In 4:2:0 frames one unit is two rows, so 4 removes 8 rows and 720 becomes
    // 712.
    w.write_ue(4);
  }
  w.write_bit(s.vui ? 1 : 0);
  if (s.vui) {
    const Vui& v = *s.vui;
    w.write_bit(v.aspect_extended ? 1 : 0);
    if (v.aspect_extended) {
      w.write_bits(255, 8);
      w.write_bits(4, 16);
      w.write_bits(3, 16);
    }
    w.write_bit(0);
    w.write_bit(v.video_signal ? 1 : 0);
    if (v.video_signal) {
      w.write_bits(5, 3);
      w.write_bit(0);
      w.write_bit(1);
      w.write_bits(0x010101, 24);
    }
    w.write_bit(v.chroma_loc ? 1 : 0);
    if (v.chroma_loc) {
      w.write_ue(*v.chroma_loc);
      w.write_ue(0);
    }
    w.write_bit(v.timing ? 1 : 0);
    if (v.timing) {
      w.write_bits(1001, 32);
      // Two ticks make a frame, so 60000 / (2 * 1001) is about 29.97 frames per second.
      w.write_bits(60000, 32);
      w.write_bit(1);
    }
    w.write_bit(v.nal_hrd ? 1 : 0);
    if (v.nal_hrd) write_hrd(w);
    w.write_bit(0);
    // The low-delay flag exists only when an HRD was written; an unconditional bit would shift
    // everything after it.
    if (v.nal_hrd) w.write_bit(0);
    w.write_bit(0);
    w.write_bit(v.restriction ? 1 : 0);
    if (v.restriction) {
      const Restriction& r = *v.restriction;
      w.write_bit(r.mv_over_boundaries ? 1 : 0);
      w.write_ue(r.bytes_denom);
      w.write_ue(r.bits_denom);
      w.write_ue(r.mv_h);
      w.write_ue(r.mv_v);
      w.write_ue(r.reorder);
      w.write_ue(r.buffering);
    }
  }
  // The trailing bits must precede the escaping, which works on the finished payload bytes.
  w.write_trailing_bits();
  std::vector<std::uint8_t> nal{s.header};
  escape_rbsp(w.bytes, nal);
  return nal;
}

inline Restriction restriction(std::uint32_t reorder, std::uint32_t buffering) {
  Restriction r;
  r.reorder = reorder;
  r.buffering = buffering;
  return r;
}

}  // namespace olvo::h264::fixture
