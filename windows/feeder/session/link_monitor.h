#pragma once
// Time-outs and rate limits of one phone session: when the phone last said anything, whether and since when
// video is wanted, whether it streams to this PC with its camera running, when video last came and when a
// keyframe was last asked for. Every time is passed in; nothing here reads a clock or locks.
#include <cstdint>

namespace olvo::feeder {

class LinkMonitor {
 public:
  static constexpr std::uint64_t kSilenceUs = 5'000'000;
  static constexpr std::uint64_t kNoVideoUs = 3'000'000;
  static constexpr std::uint64_t kCameraStartUs = 15'000'000;
  static constexpr std::uint64_t kKeyframeIntervalUs = 500'000;

  struct Demand {
    bool wanted = false;
    bool changed = false;
  };
  enum class VideoTimeout : std::uint8_t { camera_did_not_start = 0, no_video = 1 };
  struct VideoCheck {
    VideoTimeout kind = VideoTimeout::camera_did_not_start;
    bool timed_out = false;
  };

  explicit LinkMonitor(std::uint64_t start_us) : last_video_us_(start_us), last_receive_us_(start_us) {}

  void on_receive(std::uint64_t now) { last_receive_us_ = now; }
  bool is_silent(std::uint64_t now) const;
  // The first demand after the phone's HELLO; returns the value to send.
  bool set_demand(bool wanted, std::uint64_t now);
  // A later demand: changed only after the first one and when the value differs.
  Demand update_demand(bool wanted, std::uint64_t now);
  void set_camera_running(bool running, std::uint64_t now);
  // True when streaming has just begun and a keyframe may be asked for now.
  bool on_streaming(bool streaming, std::uint64_t now);
  // At most one keyframe request per 0.5 s, the first at once; only once a demand went out and the phone
  // streams.
  bool may_request_keyframe(std::uint64_t now);
  void restart_video_timer(std::uint64_t now) { last_video_us_ = now; }
  VideoCheck video_timeout(std::uint64_t now) const;

  bool demand_sent() const { return demand_sent_; }
  bool wanted() const { return wanted_; }
  bool streaming() const { return streaming_; }
  bool camera_running() const { return camera_running_; }

 private:
  bool demand_sent_ = false;
  bool wanted_ = false;
  bool streaming_ = false;
  bool camera_running_ = false;
  std::uint64_t demand_changed_us_ = 0;
  std::uint64_t camera_since_us_ = 0;
  std::uint64_t last_video_us_;
  std::uint64_t last_receive_us_;
  std::uint64_t last_keyframe_request_us_ = 0;
};

}  // namespace olvo::feeder
