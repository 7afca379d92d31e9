#pragma once
// What one connection measured: counters and stage times of the frames, a line a second and a summary at the
// end. The session counts what arrives, the decode thread what is decoded and published; both keep a
// StatBlock and the decode side's is merged into the session's once a second.
#include <cstdint>
#include <optional>
#include <string_view>

#include "feeder/session/clock_sync.h"
#include "feeder/base/output_sink.h"

namespace olvo::feeder {

// A running record of one time in microseconds.
struct Average {
  double sum = 0;
  double maximum = 0;
  std::uint64_t count = 0;

  void add(double value);
  void merge(const Average& other);
  double mean() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
};

struct StatBlock {
  std::uint64_t frames = 0;  // VIDEO_FRAME messages received
  std::uint64_t bytes = 0;   // their payload bytes
  std::uint64_t keyframes = 0;
  std::uint64_t missing = 0;  // gaps in the phone's frame numbers
  std::uint64_t skipped = 0;  // dropped by the frame queue or skipped while waiting for a keyframe
  std::uint64_t decode_errors = 0;
  std::uint64_t held = 0;          // decoded without any picture coming out
  std::uint64_t published = 0;     // pictures written into the camera
  std::uint64_t camera_drops = 0;  // reported by the phone
  Average arrival;                 // capture (on the PC clock) to arrival
  Average picture_lag;             // frame's capture time minus the time of the picture that came out for it
  Average decode;                  // decoder call start to picture delivery
  Average copy;                    // delivery to publication in the camera
  Average camera_latency;          // capture (on the PC clock) to publication in the camera

  void merge(const StatBlock& other);
};

// Status texts of the once-a-second line.
inline constexpr std::string_view kStatusCameraOn = "camera on";
inline constexpr std::string_view kStatusPreview = "preview";
inline constexpr std::string_view kStatusNoApp = "no app has the camera";

// The session's statistics; used only on the session's thread.
class Stats {
 public:
  explicit Stats(std::uint64_t now_us, OutputSink& out = standard_output())
      : start_us_(now_us), second_start_us_(now_us), out_(&out) {}

  StatBlock& second() { return second_; }
  const StatBlock& total() const { return total_; }

  // A frame counted missing came after all (a late picture of reordered video): one fewer missing, taken
  // from the current second or, when its gap was counted in a second already printed, from the total.
  void missing_frame_came();

  // Prints the line for the second that just ended and folds it into the total; returns its frame rate, or
  // none when no time has passed since the previous line.
  std::optional<double> print_second(std::uint64_t now_us, const ClockSync& clock, std::string_view status);
  // The end-of-session block: what print_second has folded in so far.
  void print_summary(std::uint64_t now_us, std::uint32_t width, std::uint32_t height, const ClockSync& clock);

 private:
  std::uint64_t start_us_;
  std::uint64_t second_start_us_;
  StatBlock second_;
  StatBlock total_;
  OutputSink* out_;
};

}  // namespace olvo::feeder
