#pragma once
// Which fed frame a decoded picture belongs to, whatever sample time the decoder stamps on it.
//
// Windows' decoder gives each picture the sample time of the access unit it came from. Wine 10's stamps its
// own: the first input's time plus one frame duration per picture, counting on across flushes, so that after
// a reconnect its times lie seconds before the frames'. A picture whose time is that of a frame still awaited
// belongs to that frame; any other belongs to the earliest captured frame still awaited, as a decoder gives
// its pictures in capture (display) order. Frames captured before the one a picture belongs to never get a
// picture of their own any more and are forgotten.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace olvo::feeder {

class PictureOrigins {
 public:
  struct Frame {
    std::uint64_t capture_us = 0;
    std::uint32_t sequence = 0;
  };

  // More frames than any decoder holds back (its picture buffer and Wine's input queue together).
  static constexpr std::size_t kMaxAwaited = 64;

  void fed(const Frame& frame) {
    if (awaited_.size() == kMaxAwaited) awaited_.pop_front();
    awaited_.push_back(frame);
  }

  // The frame a picture with this sample time (in microseconds) belongs to; `current` (the frame just fed)
  // when none is awaited.
  Frame picture(std::uint64_t picture_us, const Frame& current) {
    if (awaited_.empty()) return current;
    auto origin = std::find_if(awaited_.begin(), awaited_.end(),
                               [&](const Frame& f) { return f.capture_us == picture_us; });
    if (origin == awaited_.end()) {
      origin = std::min_element(awaited_.begin(), awaited_.end(),
                                [](const Frame& a, const Frame& b) { return a.capture_us < b.capture_us; });
    }
    const Frame found = *origin;
    std::erase_if(awaited_, [&](const Frame& f) { return f.capture_us <= found.capture_us; });
    return found;
  }

  // After a failed call the decoder may have dropped what it held.
  void clear() { awaited_.clear(); }

 private:
  std::deque<Frame> awaited_;
};

}  // namespace olvo::feeder
