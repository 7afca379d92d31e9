#pragma once
// What the decoder is told about the phone's H.264 stream, and what the stream's slices say about it later.
// An SPS that leaves reordering open is rewritten to declare none, so that the decoder puts every picture out
// at once; an SPS that declares reordering, or one of a stream whose B slices showed it already, goes as
// sent, so that the decoder puts the pictures back into display order. When B slices come after the decoder
// was promised no reordering, keyframes carry the sets as sent from then on, and the frames before the next
// keyframe are held back rather than shown out of order. One policy serves one session, on its thread.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace olvo::feeder {

class H264StreamPolicy {
 public:
  // Gets the lines the policy says at most once each: the first SPS that parses, and that the video reorders.
  using Print = std::function<void(std::string_view)>;
  explicit H264StreamPolicy(Print print);

  // A STREAM_CONFIG's parameter sets in order, whole NAL units without start code: they replace the sets
  // that keyframes carry.
  void take_sets(std::span<const std::span<const std::uint8_t>> sets);
  // A VIDEO_FRAME's NAL units as on the wire (each behind a 4-byte length), before anything else sees them.
  void take_frame(std::span<const std::uint8_t> nals);
  // Whether a frame that decodes is held back: after B slices broke the promise, each one before the next
  // keyframe, which ends the hold.
  bool hold_back(bool keyframe);

  // In start-code form, what a keyframe carries in front of its own units.
  const std::vector<std::uint8_t>& keyframe_sets() const { return sets_; }
  // The phone's pictures come in decoding order, not display order (B-frames); known for the session.
  bool reordered() const { return reordered_; }

 private:
  void note_reordered();

  Print print_;
  std::vector<std::uint8_t> sets_;
  // The same sets as the phone sent them: what keyframes carry once the stream turns out to reorder after its
  // SPS was rewritten.
  std::vector<std::uint8_t> sent_sets_;
  // The decoder was promised no reordering (by a rewritten SPS or the phone's own) where only the slices can
  // tell: B slices would break it.
  bool promise_unchecked_ = false;
  bool reordered_ = false;
  // Found out from the slices: frames are held back until a keyframe that carries the sets as sent.
  bool keyframe_with_sent_sets_wanted_ = false;
  bool sps_reported_ = false;
};

}  // namespace olvo::feeder
