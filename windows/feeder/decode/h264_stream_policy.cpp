#include "feeder/decode/h264_stream_policy.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "shared/h264/annex_b.h"
#include "shared/h264/h264_slice.h"
#include "shared/h264/h264_sps.h"

namespace olvo::feeder {

H264StreamPolicy::H264StreamPolicy(Print print) : print_(std::move(print)) {}

void H264StreamPolicy::note_reordered() {
  if (reordered_) return;
  reordered_ = true;
  print_(
      "The phone sends reordered video (B-frames): the decoder holds pictures back to show them in order, "
      "which adds latency.\n");
}

void H264StreamPolicy::take_sets(std::span<const std::span<const std::uint8_t>> sets) {
  sets_.clear();
  sent_sets_.clear();
  promise_unchecked_ = false;
  for (const std::span<const std::uint8_t> set : sets) {
    const std::optional<olvo::h264::SpsInfo> info = olvo::h264::parse_sps(set);
    // A stream that reorders keeps its SPS, so that the decoder puts the pictures back into display order;
    // rewritten, the decoder would put them out in decoding order and drop those that go back in time.
    const bool declared = info && olvo::h264::declares_reordering(*info);
    const bool seen = info && reordered_ && !olvo::h264::rules_out_reordering(*info);
    // An SPS that allows reordering makes the decoder hold pictures back; declaring none gets each one out at
    // once.
    std::optional<std::vector<std::uint8_t>> rewritten;
    if (!declared && !seen) rewritten = olvo::h264::rewrite_sps(set);
    const bool rewrite_used = rewritten && !rewritten->empty();
    olvo::h264::append_annex_b(rewrite_used ? *rewritten : set, sets_);
    // The decoder is told that no picture waits for reordering, by the rewritten set or by the phone's own.
    // Only picture order count type 2 ties display order to decoding order; otherwise B slices break that
    // promise, whoever made it (until they are known to come).
    if (info && !reordered_ && info->pic_order_cnt_type != 2 &&
        (rewrite_used || olvo::h264::rules_out_reordering(*info))) {
      promise_unchecked_ = true;
    }
    olvo::h264::append_annex_b(set, sent_sets_);
    if (info && !sps_reported_) {
      print_(fmt::format("SPS: profile {}, level {:.1f}, POC type {}, {} reference frames, {}\n",
                         info->profile_idc, info->level_idc / 10.0, info->pic_order_cnt_type,
                         info->max_num_ref_frames,
                         rewritten  ? "no reordering declared: rewritten so the decoder outputs at once"
                         : declared ? "declares reordering: kept as sent"
                         : seen     ? "reordering seen in the slices: kept as sent"
                                    : "already declares no reordering"));
      sps_reported_ = true;
    }
    if (declared) note_reordered();
  }
}

void H264StreamPolicy::take_frame(std::span<const std::uint8_t> nals) {
  if (!promise_unchecked_ || !olvo::h264::has_b_slice(nals)) return;
  // The SPS promised the decoder no reordering, and B slices break that promise: from the next keyframe on
  // the sets go as sent and the decoder reorders, and the frames until then are held back rather than shown
  // out of order.
  promise_unchecked_ = false;
  note_reordered();
  sets_ = sent_sets_;
  keyframe_with_sent_sets_wanted_ = true;
}

bool H264StreamPolicy::hold_back(bool keyframe) {
  if (!keyframe_with_sent_sets_wanted_) return false;
  if (!keyframe) return true;
  keyframe_with_sent_sets_wanted_ = false;
  return false;
}

}  // namespace olvo::feeder
