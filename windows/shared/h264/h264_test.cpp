/*
 * Checks the bit reader and writer, escaping, SPS parsing and rewriting, slice types and the Annex
 * B conversion against hand-written bytes and units built by the fixture. Most tests are tables
 * whose rows carry a description that is printed when an expectation fails. The SPS tests describe
 * a set as a fixture struct, turn it into bytes with build and pass those to the parser or the
 * rewrite. Rewrites are compared with a second built set, so the fixture's encoding and the
 * writer's must agree bit for bit.
 */
#include "shared/h264/annex_b.h"
#include "shared/h264/h264_bits.h"
#include "shared/h264/h264_slice.h"
#include "shared/h264/h264_sps.h"
#include "shared/testing/h264_sps_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace olvo::h264 {
namespace {

using namespace fixture;
using Bytes = std::vector<std::uint8_t>;

// ---- Bits

TEST(H264Bits, ExpGolombCodesRoundTrip) {
  // The last value is the largest a code with 31 leading zeros can hold: 0xFFFFFFFE + 1 fills 32
  // bits, which makes a 63-bit code.
  const std::vector<std::uint32_t> values = {0, 1, 2, 3, 6, 7, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFE};
  BitWriter w;
  for (const auto v : values) w.write_ue(v);
  // Signed values map to ue codes in the order 0, 1, -1, 2, -2, so -2147483647 becomes 4294967294,
  // the same upper limit as above.
  for (const std::int32_t v : {0, 1, -1, 2, -2, 127, -128, 2147483647, -2147483647}) write_se(w, v);
  BitReader r(w.bytes);
  for (const auto v : values) EXPECT_EQ(r.read_ue(), v);
  for (const std::int32_t v : {0, 1, -1, 2, -2, 127, -128, 2147483647, -2147483647})
    EXPECT_EQ(r.read_se(), v);
  EXPECT_TRUE(r.ok);
}

TEST(H264Bits, KnownCodes) {
  // ue 0 = "1", 1 = "010", 2 = "011", 3 = "00100": packed 1 010 011 0 | 0100 then trailing 1000
  BitWriter w;
  for (const std::uint32_t v : {0u, 1u, 2u, 3u}) w.write_ue(v);
  w.write_trailing_bits();
  EXPECT_EQ(w.bytes, (Bytes{0xA6, 0x48}));
  // Twelve code bits and the trailing 1000 fill two bytes exactly, which brings the writer's
  // position back to 0.
  EXPECT_EQ(w.position, 0u);
  BitReader r(w.bytes);
  // The same codes 0, 1, 2, 3 read as signed give 0, 1, -1, 2.
  EXPECT_EQ(r.read_se(), 0);
  EXPECT_EQ(r.read_se(), 1);
  EXPECT_EQ(r.read_se(), -1);
  EXPECT_EQ(r.read_se(), 2);
}

TEST(H264Bits, MalformedReadsStickAndReadZero) {
  struct Case {
    const char* what;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"32 leading zeros", {0x00, 0x00, 0x00, 0x00, 0x80}},
      {"data ends inside the zeros", {0x00}},
      {"data ends inside the suffix", {0x01}},  // 7 zeros, a one, no suffix bits
      {"empty", {}},
  };
  for (const auto& c : cases) {
    BitReader r(c.data);
    EXPECT_EQ(r.read_ue(), 0u) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    // The second read shows that a failure sticks: it yields 0 again and ok stays false.
    EXPECT_EQ(r.read_ue(), 0u) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
  }
  // 31 zeros is the longest code taken.
  const Bytes longest_code{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  // 31 zeros, a one and 31 zero suffix bits decode to 2^31 - 1, so the final bit of the data is
  // left unread.
  BitReader longest(longest_code);
  EXPECT_EQ(longest.read_ue(), 0x7FFFFFFFu);
  EXPECT_TRUE(longest.ok);

  const Bytes one{0xFF};
  BitReader past(one);
  EXPECT_EQ(past.read_bits(8), 0xFFu);
  EXPECT_EQ(past.read_bit(), 0u);
  EXPECT_FALSE(past.ok);
  // The failed read does not move the position beyond the 8 bits that exist.
  EXPECT_EQ(past.position, 8u);
}

TEST(H264Bits, EmulationPrevention) {
  struct Case {
    const char* what;
    Bytes rbsp, escaped;
  };
  // In the first row the zero count restarts after each inserted 03: 00 00 00 00 00 01 becomes 00
  // 00 03 00 00 03 00 01, with the second 03 set off by the next pair of zeros.
  const std::vector<Case> cases = {
      {"00 00 before 00..03 gets 03",
       {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3},
       {0, 0, 3, 0, 0, 3, 0, 1, 0, 0, 3, 2, 0, 0, 3, 3}},
      {"00 00 before 04 stays", {0, 0, 4, 0, 0}, {0, 0, 4, 0, 0}},
      {"a non-zero byte restarts the count", {0, 1, 0, 2, 0, 0}, {0, 1, 0, 2, 0, 0}},
      {"nothing added at the end", {0x42, 0, 0}, {0x42, 0, 0}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    // The byte already in the buffer shows that escape_rbsp appends and neither clears nor counts
    // what was there.
    Bytes out{0x67};
    escape_rbsp(c.rbsp, out);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.escaped) << c.what;
    EXPECT_EQ(unescape_rbsp(c.escaped), c.rbsp) << c.what;
  }
  // Only a 03 after two zeros is dropped, and the count restarts after it.
  EXPECT_EQ(unescape_rbsp(Bytes{0, 3, 0, 0, 3, 3, 0, 0, 3}), (Bytes{0, 3, 0, 0, 3, 0, 0}));
}

// ---- SPS parse

TEST(H264Sps, ParsesWhatTheFeederReports) {
  struct Case {
    const char* what;
    Sps sps;
    SpsInfo want;
  };
  Sps baseline;
  Sps high;
  high.profile = 100;
  high.level = 40;
  high.scaling_matrix = true;
  high.cropping = true;
  high.refs = 4;
  // 119 and 67 are minus1 codes, reported as 120 by 68 macroblocks. Cropping does not change those
  // numbers.
  high.width_minus1 = 119;
  high.height_minus1 = 67;
  Sps poc1;
  poc1.poc_type = 1;
  poc1.poc_cycle = {-3, 7, 0};
  poc1.frame_mbs_only = false;
  poc1.refs = 2;
  Sps vui;
  vui.poc_type = 2;
  vui.refs = 2;
  // The third member is the chroma location, and 5 is the highest parse_vui accepts. Buffering 3
  // covers both the 2 references and the reorder count of 1.
  vui.vui = Vui{true, true, 5, true, true, restriction(1, 3)};
  Sps vui_no_restriction;
  vui_no_restriction.vui = Vui{false, false, std::nullopt, true, false, std::nullopt};
  Sps largest;
  // These three values sit exactly on their limits; the refusal test below goes one past each.
  largest.refs = 16;
  largest.width_minus1 = 1023;
  largest.height_minus1 = 1023;

  // Expected values follow the member order of SpsInfo, ending with the reorder count and the
  // buffering, both 0 when there is no restriction.
  const std::vector<Case> cases = {
      {"baseline without VUI", baseline, {66, 31, 0, 1, 80, 45, true, false, false, 0, 0}},
      {"high with scaling matrix and cropping", high, {100, 40, 0, 4, 120, 68, true, false, false, 0, 0}},
      {"POC type 1 with interlace", poc1, {66, 31, 1, 2, 80, 45, false, false, false, 0, 0}},
      {"VUI with SAR, colour, timing, HRD, restriction", vui, {66, 31, 2, 2, 80, 45, true, true, true, 1, 3}},
      {"VUI without restriction", vui_no_restriction, {66, 31, 0, 1, 80, 45, true, true, false, 0, 0}},
      {"largest sizes and 16 reference frames",
       largest,
       {66, 31, 0, 16, 1024, 1024, true, false, false, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto info = parse_sps(build(c.sps));
    // ASSERT rather than EXPECT, because the lines below dereference info.
    ASSERT_TRUE(info) << c.what;
    const SpsInfo& w = c.want;
    EXPECT_EQ(info->profile_idc, w.profile_idc) << c.what;
    EXPECT_EQ(info->level_idc, w.level_idc) << c.what;
    EXPECT_EQ(info->pic_order_cnt_type, w.pic_order_cnt_type) << c.what;
    EXPECT_EQ(info->max_num_ref_frames, w.max_num_ref_frames) << c.what;
    EXPECT_EQ(info->pic_width_in_mbs, w.pic_width_in_mbs) << c.what;
    EXPECT_EQ(info->pic_height_in_map_units, w.pic_height_in_map_units) << c.what;
    EXPECT_EQ(info->frame_mbs_only_flag, w.frame_mbs_only_flag) << c.what;
    EXPECT_EQ(info->vui_parameters_present_flag, w.vui_parameters_present_flag) << c.what;
    EXPECT_EQ(info->bitstream_restriction_flag, w.bitstream_restriction_flag) << c.what;
    EXPECT_EQ(info->max_num_reorder_frames, w.max_num_reorder_frames) << c.what;
    EXPECT_EQ(info->max_dec_frame_buffering, w.max_dec_frame_buffering) << c.what;
  }
}

TEST(H264Sps, RefusesMalformedAndOutOfRange) {
  struct Case {
    const char* what;
    Bytes nal;
  };
  // Starts from the fixture's valid default and applies one change, so that a refusal can be
  // traced to the field named in the row.
  auto with = [](auto change) {
    Sps s;
    change(s);
    return build(s);
  };
  Bytes long_unit = build(Sps{});
  // The set itself is valid; zero padding takes it one byte past kMaxSpsBytes, so the length check
  // alone decides.
  long_unit.resize(1025, 0x00);
  const Bytes valid = build(Sps{});

  const std::vector<Case> cases = {
      {"one byte", {0x67}},
      {"1025 bytes", long_unit},
      {"picture parameter set", with([](Sps& s) { s.header = 0x68; })},
      {"forbidden bit", with([](Sps& s) { s.header = 0xE7; })},
      {"truncated", Bytes(valid.begin(), valid.begin() + 6)},
      {"32 leading zeros in seq_parameter_set_id", {0x67, 66, 0, 31, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {"seq_parameter_set_id 32", with([](Sps& s) { s.sps_id = 32; })},
      {"POC type 3", with([](Sps& s) { s.poc_type = 3; })},
      {"256 offsets in the POC cycle", with([](Sps& s) {
         s.poc_type = 1;
         // One more than the 255 offsets the parser allows.
         s.poc_cycle.assign(256, 1);
       })},
      {"17 reference frames", with([](Sps& s) { s.refs = 17; })},
      {"1025 macroblocks wide", with([](Sps& s) { s.width_minus1 = 1024; })},
      {"1025 map units high", with([](Sps& s) { s.height_minus1 = 1024; })},
      {"scaling delta below -128", with([](Sps& s) {
         // The scaling lists are read only for profiles with chroma information, so without
         // profile 100 the bad delta would not be reached.
         s.profile = 100;
         s.scaling_matrix = true;
         s.scaling_delta = -129;
       })},
      {"chroma location 6", with([](Sps& s) { s.vui = Vui{false, false, 6u, false, false, std::nullopt}; })},
      {"reorder 3 above buffering 2", with([](Sps& s) {
         // With one reference, buffering 2 is enough, which leaves the reorder count as the only
         // fault.
         s.refs = 1;
         s.vui = Vui{false, false, std::nullopt, false, false, restriction(3, 2)};
       })},
      {"buffering 1 below 2 reference frames", with([](Sps& s) {
         // Here the reorder count fits and only the buffering falls short of the references.
         s.refs = 2;
         s.vui = Vui{false, false, std::nullopt, false, false, restriction(0, 1)};
       })},
      {"buffering 17",
       with([](Sps& s) { s.vui = Vui{false, false, std::nullopt, false, false, restriction(0, 17)}; })},
      {"max_bytes_per_pic_denom 17", with([](Sps& s) {
         Restriction r = restriction(0, 1);
         // restriction(0, 1) suits the default single reference; 17 is one past the shared limit
         // of 16.
         r.bytes_denom = 17;
         s.vui = Vui{false, false, std::nullopt, false, false, r};
       })},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_sps(c.nal)) << c.what;
    // rewrite_sps goes through the same parser, so it must refuse these units too.
    EXPECT_FALSE(rewrite_sps(c.nal)) << c.what;
  }
}

// ---- SPS rewrite

TEST(H264Sps, RewriteIsBitExactAndDeclaresNoReordering) {
  struct Case {
    const char* what;
    Sps in;
    Sps want;
  };
  Sps no_vui;  // one reference frame
  Sps no_vui_rewritten = no_vui;
  // Must carry the same values as the defaults of BitstreamRestriction, as the rewrite writes
  // those when the input has no restriction.
  Restriction defaults = restriction(0, 1);
  no_vui_rewritten.vui = Vui{false, false, std::nullopt, false, false, defaults};

  Sps buffering4;
  buffering4.refs = 2;
  buffering4.vui = Vui{true, true, 2u, true, true, restriction(0, 4)};
  Sps buffering4_rewritten = buffering4;
  // Only the buffering changes, from 4 down to the 2 reference frames; the rest of the VUI has to
  // come through bit for bit.
  buffering4_rewritten.vui->restriction = restriction(0, 2);

  Sps timing_only;
  timing_only.profile = 100;
  timing_only.scaling_matrix = true;
  timing_only.refs = 3;
  timing_only.vui = Vui{false, false, std::nullopt, true, false, std::nullopt};
  Sps timing_only_rewritten = timing_only;
  timing_only_rewritten.vui->restriction = restriction(0, 3);

  Sps custom;
  custom.refs = 3;
  // The last two values are the reorder count and the buffering. The rewrite keeps the first five
  // and lowers the buffering from 5 to the 3 references.
  Restriction own{false, 0, 0, 9, 7, 0, 5};
  custom.vui = Vui{false, false, std::nullopt, false, false, own};
  Sps custom_rewritten = custom;
  custom_rewritten.vui->restriction = Restriction{false, 0, 0, 9, 7, 0, 3};

  const std::vector<Case> cases = {
      {"no VUI: VUI added with eight absent flags and default restriction", no_vui, no_vui_rewritten},
      {"reorder 0 but buffering 4 over 2 references", buffering4, buffering4_rewritten},
      {"VUI without restriction keeps its timing", timing_only, timing_only_rewritten},
      {"own restriction values are kept", custom, custom_rewritten},
  };
  for (const auto& c : cases) {
    const auto rewritten = rewrite_sps(build(c.in));
    ASSERT_TRUE(rewritten) << c.what;
    // Comparing whole units covers the header byte, the copied bits, the trailing bits and the
    // escaping as well as the new fields.
    EXPECT_EQ(*rewritten, build(c.want)) << c.what;
    const auto info = parse_sps(*rewritten);
    ASSERT_TRUE(info) << c.what;
    EXPECT_TRUE(info->bitstream_restriction_flag) << c.what;
    EXPECT_EQ(info->max_num_reorder_frames, 0u) << c.what;
    EXPECT_EQ(info->max_dec_frame_buffering, c.in.refs) << c.what;
    EXPECT_FALSE(rewrite_sps(*rewritten)) << c.what << ": a second rewrite changes nothing";
  }
}

TEST(H264Sps, NoRewriteLongerThanTheLimit) {
  // A long POC cycle brings an SPS without VUI close to 1024 bytes; the added VUI pushes it over.
  Sps s;
  s.poc_type = 1;
  // Each offset of 1 << 20 takes 43 bits, a one with 21 zeros on either side, and such long zero
  // runs also draw emulation-prevention bytes. The 117 offsets of 1 take 3 bits each. Together
  // that is 6285 bits, about 786 bytes, before escaping.
  s.poc_cycle.assign(138, 1 << 20);
  s.poc_cycle.resize(255, 1);
  const Bytes nal = build(s);
  // Guards the premise of the test. The rewrite adds 38 bits, at least 4 bytes, so from 1021 up
  // the result passes 1024, while the input must stay within 1024 to be parsed at all.
  ASSERT_GE(nal.size(), 1021u);
  ASSERT_LE(nal.size(), 1024u);
  EXPECT_TRUE(parse_sps(nal));
  EXPECT_FALSE(rewrite_sps(nal));
}

TEST(H264Sps, NoRewriteWhenAlreadyDeclared) {
  Sps s;
  s.refs = 2;
  s.vui = Vui{false, false, std::nullopt, true, false, restriction(0, 2)};
  // Shows that the refusal below comes from there being nothing to change, not from an invalid
  // set.
  EXPECT_TRUE(parse_sps(build(s)));
  EXPECT_FALSE(rewrite_sps(build(s)));
}

TEST(H264Sps, ReorderingIsRecognisedFromTheSpsAndADeclaredOneIsNeverRewritten) {
  struct Case {
    const char* what;
    Sps sps;
    bool declares;
    bool rules_out;
    bool rewritten;
  };
  const auto sps = [](std::uint32_t poc_type, std::uint32_t refs, std::optional<Restriction> r) {
    Sps s;
    s.profile = 100;
    s.poc_type = poc_type;
    s.refs = refs;
    // Without a restriction the set gets no VUI at all, so the last three rows also cover a
    // missing VUI.
    if (r) s.vui = Vui{false, true, std::nullopt, true, false, r};
    return s;
  };
  // The second row sets the two signals against each other: type 2 alone would rule reordering
  // out, but the declared count of 1 takes precedence. Where neither function is true, the rewrite
  // still goes ahead.
  const std::vector<Case> cases = {
      // x264 with two B-frames: reordering declared in the restriction.
      {"reorder 2, buffering 3, POC type 0", sps(0, 3, restriction(2, 3)), true, false, false},
      {"reorder 1, buffering 1, POC type 2", sps(2, 1, restriction(1, 1)), true, false, false},
      {"reorder 0, buffering 2", sps(0, 2, restriction(0, 2)), false, true, false},
      {"reorder 0, buffering 4 over 2 references", sps(0, 2, restriction(0, 4)), false, true, true},
      {"no restriction, POC type 2", sps(2, 1, std::nullopt), false, true, true},
      {"no restriction, POC type 0: the slices tell", sps(0, 1, std::nullopt), false, false, true},
      {"no restriction, POC type 1: the slices tell", sps(1, 1, std::nullopt), false, false, true},
  };
  for (const auto& c : cases) {
    const Bytes nal = build(c.sps);
    const auto info = parse_sps(nal);
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(declares_reordering(*info), c.declares) << c.what;
    EXPECT_EQ(rules_out_reordering(*info), c.rules_out) << c.what;
    EXPECT_EQ(rewrite_sps(nal).has_value(), c.rewritten) << c.what;
  }
}

// Rows cover both forms of a type, since 5 to 9 repeat 0 to 4: 6 % 5 and 1 % 5 both give 1, a B
// slice, while 7 % 5 gives 2. In the last row, 0x80 holds a complete first code and then seven
// zeros, so the data ends inside the second.
TEST(H264Slice, SliceTypesFromTheHeaderAndBSlicesInAFrame) {
  // A slice NAL unit: header byte, first_mb_in_slice, slice_type, then a few header bits.
  const auto slice = [](std::uint8_t header, std::uint32_t first_mb, std::uint32_t type) {
    BitWriter w;
    w.write_ue(first_mb);
    w.write_ue(type);
    w.write_ue(0);       // pic_parameter_set_id
    w.write_bits(5, 4);  // frame_num
    w.write_trailing_bits();
    Bytes nal{header};
    // Escaped like a real unit, because slice_type unescapes what it is given.
    escape_rbsp(w.bytes, nal);
    return nal;
  };
  struct Case {
    const char* what;
    Bytes nal;
    std::optional<std::uint32_t> type;
    bool b;
  };
  const std::vector<Case> cases = {
      {"IDR, I", slice(0x65, 0, 7), 7u, false},
      {"P", slice(0x41, 0, 5), 5u, false},
      {"B, all slices B", slice(0x01, 0, 6), 6u, true},
      {"B, this slice only", slice(0x21, 0, 1), 1u, true},
      {"second slice of a B picture", slice(0x01, 3600, 1), 1u, true},
      {"P with type 0", slice(0x41, 0, 0), 0u, false},
      {"slice type 10", slice(0x41, 0, 10), std::nullopt, false},
      {"SEI", slice(0x06, 0, 1), std::nullopt, false},
      {"SPS", slice(0x67, 0, 1), std::nullopt, false},
      {"forbidden bit", slice(0x81, 0, 1), std::nullopt, false},
      {"header byte only", Bytes{0x01}, std::nullopt, false},
      {"cut inside slice_type", Bytes{0x01, 0x80}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slice_type(c.nal), c.type) << c.what;
    EXPECT_EQ(is_b_slice(c.nal), c.b) << c.what;
  }

  const auto frame = [](const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& nal : nals) {
      // Writes the length as four bytes, highest first, the order has_b_slice reads them in.
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(nal.size() >> shift));
      out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
  };
  // NAL type 9 is not a slice, so the walk has to step over it and go on to the next unit.
  const Bytes aud{0x09, 0xF0};
  EXPECT_FALSE(has_b_slice(frame({aud, slice(0x65, 0, 7)})));
  EXPECT_FALSE(has_b_slice(frame({slice(0x41, 0, 5), slice(0x41, 1800, 5)})));
  EXPECT_TRUE(has_b_slice(frame({aud, slice(0x01, 0, 1)})));
  EXPECT_TRUE(has_b_slice(frame({slice(0x01, 0, 0), slice(0x01, 1800, 6)})));  // a later slice says B
  Bytes cut = frame({aud, slice(0x01, 0, 1)});
  // Changes the length from 2 to 64 with only 9 bytes left, so the walk stops before it reaches
  // the B slice behind it.
  cut[3] = 0x40;  // the first length runs past the end
  EXPECT_FALSE(has_b_slice(cut));
  EXPECT_FALSE(has_b_slice({}));
}

TEST(H264Sps, RewriteEscapesStartCodeLikeBytes) {
  // Profile 0, constraints 0 and level 2 put 00 00 02 into the RBSP: on the wire it reads 00 00 03 02.
  Sps s;
  // Profile 0 is not among those with chroma information, so the rest of the set keeps its short
  // form.
  s.profile = 0;
  s.constraints = 0;
  s.level = 2;
  const Bytes nal = build(s);
  ASSERT_EQ(Bytes(nal.begin(), nal.begin() + 5), (Bytes{0x67, 0, 0, 3, 2}));
  const auto rewritten = rewrite_sps(nal);
  ASSERT_TRUE(rewritten);
  // The rewrite copies from the unescaped payload, where the 03 is gone, so escape_rbsp has to
  // insert it again.
  EXPECT_EQ(Bytes(rewritten->begin(), rewritten->begin() + 5), (Bytes{0x67, 0, 0, 3, 2}));
  const auto info = parse_sps(*rewritten);
  ASSERT_TRUE(info);
  // Reading level 2 back shows that the 03 was not taken for the level byte.
  EXPECT_EQ(info->level_idc, 2);
}

// ---- Annex B

TEST(AnnexB, ConvertsLengthPrefixedUnits) {
  struct Case {
    const char* what;
    Bytes nals;
    bool ok;
    Bytes appended;
  };
  // A start code is as long as the length field it replaces, four bytes, so a good list keeps its
  // size.
  const std::vector<Case> cases = {
      {"two units",
       {0, 0, 0, 2, 0x41, 0x42, 0, 0, 0, 1, 0x43},
       true,
       {0, 0, 0, 1, 0x41, 0x42, 0, 0, 0, 1, 0x43}},
      {"empty list", {}, true, {}},
      {"length past the end", {0, 0, 0, 5, 0x41}, false, {}},
      {"zero length", {0, 0, 0, 0}, false, {}},
      {"short length field after a good unit", {0, 0, 0, 1, 0x41, 0, 0}, false, {}},
      {"bad unit after a good one removes both", {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 1}, false, {}},
  };
  for (const auto& c : cases) {
    Bytes out{0xEE, 0xFF};  // what the caller had before stays
    EXPECT_EQ(to_annex_b(c.nals, out), c.ok) << c.what;
    Bytes want{0xEE, 0xFF};
    want.insert(want.end(), c.appended.begin(), c.appended.end());
    // On failure want is just the first two bytes: units converted before the bad one must be
    // taken out again.
    EXPECT_EQ(out, want) << c.what;
  }
}

}  // namespace
}  // namespace olvo::h264
