#include "feeder/decode/h264_stream_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/h264/h264_bits.h"
#include "shared/h264/h264_sps.h"
#include "shared/testing/h264_sps_fixture.h"

namespace olvo::feeder {
namespace {

using Bytes = std::vector<std::uint8_t>;
using olvo::h264::fixture::restriction;
using olvo::h264::fixture::Sps;
using olvo::h264::fixture::Vui;

const Bytes kPps{0x68, 0xCE, 0x3C, 0x80};

Bytes sps(std::uint8_t profile, std::uint32_t poc_type, std::optional<std::uint32_t> reorder) {
  Sps s;
  s.profile = profile;
  s.poc_type = poc_type;
  s.refs = 3;
  if (reorder) s.vui = Vui{false, false, std::nullopt, false, false, restriction(*reorder, 3)};
  return olvo::h264::fixture::build(s);
}

// A VIDEO_FRAME's unit list of one coded slice of the given type (7 I, 5 P, 6 B).
Bytes slice_frame(std::uint32_t type) {
  olvo::h264::BitWriter w;
  w.write_ue(0);  // first_mb_in_slice
  w.write_ue(type);
  w.write_ue(0);  // pic_parameter_set_id
  w.write_trailing_bits();
  Bytes nal{static_cast<std::uint8_t>(type == 7 ? 0x65 : type == 6 ? 0x01 : 0x41)};
  olvo::h264::escape_rbsp(w.bytes, nal);
  Bytes frame{0, 0, 0, static_cast<std::uint8_t>(nal.size())};
  frame.insert(frame.end(), nal.begin(), nal.end());
  return frame;
}

Bytes annex_b(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    Bytes unit{0, 0, 0, 1};
    unit.insert(unit.end(), nal.begin(), nal.end());
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

struct Rig {
  std::string out;
  H264StreamPolicy policy{[this](std::string_view text) { out += text; }};

  void config(const Bytes& first) {
    const std::vector<std::span<const std::uint8_t>> sets = {first, kPps};
    policy.take_sets(sets);
  }
};

const char* const kReorderedNote =
    "The phone sends reordered video (B-frames): the decoder holds pictures back to show them in order, "
    "which "
    "adds latency.\n";

TEST(H264StreamPolicy, AnSpsIsRewrittenToDeclareNoReorderingUnlessItDeclaresSomeAndIsReportedOnce) {
  const Bytes open = sps(66, 2, std::nullopt);
  const Bytes none = olvo::h264::rewrite_sps(open).value();
  struct Case {
    const char* what;
    Bytes sps;
    Bytes carried;  // the SPS that keyframes carry
    std::string line;
    bool reordered;
  };
  const std::vector<Case> cases = {
      {"leaves reordering open", open, none,
       "SPS: profile 66, level 3.1, POC type 2, 3 reference frames, no reordering declared: rewritten so the "
       "decoder outputs at once\n",
       false},
      {"declares no reordering", none, none,
       "SPS: profile 66, level 3.1, POC type 2, 3 reference frames, already declares no reordering\n", false},
      {"declares reordering", sps(100, 0, 2), sps(100, 0, 2),
       std::string(
           "SPS: profile 100, level 3.1, POC type 0, 3 reference frames, declares reordering: kept as "
           "sent\n") +
           kReorderedNote,
       true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.config(c.sps);
    EXPECT_EQ(rig.out, c.line) << c.what;
    EXPECT_EQ(rig.policy.keyframe_sets(), annex_b({c.carried, kPps})) << c.what;
    EXPECT_EQ(rig.policy.reordered(), c.reordered) << c.what;
    // A later STREAM_CONFIG makes the sets anew and says nothing again.
    rig.config(none);
    EXPECT_EQ(rig.out, c.line) << c.what;
    EXPECT_EQ(rig.policy.keyframe_sets(), annex_b({none, kPps})) << c.what;
    EXPECT_FALSE(rig.policy.hold_back(false)) << c.what;
  }
}

TEST(H264StreamPolicy, BSlicesBreakingThePromiseHoldFramesUntilAKeyframeWithTheSetsAsSent) {
  struct Case {
    const char* what;
    Bytes sps;
    bool reorders;  // its B slices mean reordering
  };
  const std::vector<Case> cases = {
      {"POC type 0 without restriction", sps(100, 0, std::nullopt), true},
      // Display order is decoding order: B slices reorder nothing and the rewrite holds.
      {"POC type 2", sps(66, 2, std::nullopt), false},
      // The phone's own SPS rules reordering out, and its B slices say otherwise.
      {"restriction with no reordering", sps(100, 0, 0), true},
  };
  // I P B P I B, as the phone sends them.
  const std::vector<std::uint32_t> types = {7, 5, 6, 5, 7, 6};
  for (const auto& c : cases) {
    Rig rig;
    rig.config(c.sps);
    const Bytes promised = rig.policy.keyframe_sets();
    std::vector<bool> held;
    std::vector<Bytes> carried;
    for (const std::uint32_t type : types) {
      rig.policy.take_frame(slice_frame(type));
      held.push_back(rig.policy.hold_back(type == 7));
      carried.push_back(rig.policy.keyframe_sets());
    }
    const Bytes sent = annex_b({c.sps, kPps});
    if (!c.reorders) {
      EXPECT_EQ(held, std::vector<bool>(types.size(), false)) << c.what;
      EXPECT_EQ(carried.back(), promised) << c.what;
      EXPECT_FALSE(rig.policy.reordered()) << c.what;
      EXPECT_EQ(rig.out.find(kReorderedNote), std::string::npos) << c.what;
      continue;
    }
    // The B picture and the P picture after it would come out of a decoder held to its promise in the wrong
    // order, or not at all: held back up to the keyframe, which carries the SPS as sent.
    EXPECT_EQ(held, (std::vector<bool>{false, false, true, true, false, false})) << c.what;
    EXPECT_EQ(carried[1], promised) << c.what;
    EXPECT_EQ(carried[2], sent) << c.what;
    EXPECT_TRUE(rig.policy.reordered()) << c.what;
    EXPECT_EQ(rig.out.substr(rig.out.size() - std::string(kReorderedNote).size()), kReorderedNote) << c.what;
    // Once reordering is known, a new SPS that leaves it open goes as sent and promises nothing.
    const Bytes open = sps(100, 0, std::nullopt);
    rig.config(open);
    EXPECT_EQ(rig.policy.keyframe_sets(), annex_b({open, kPps})) << c.what;
    rig.policy.take_frame(slice_frame(6));
    EXPECT_FALSE(rig.policy.hold_back(false)) << c.what;
  }
}

}  // namespace
}  // namespace olvo::feeder
