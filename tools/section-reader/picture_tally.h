#pragma once
// The section reader's verdict on the run of pictures it read: video pictures must come in order, none twice,
// each one whole and carrying its own frame number; the feeder's waiting pictures (frame numbers with the
// waiting bit) may come before, between and after them, while no video reaches the camera, and follow an
// order of their own. Platform-free so that both builds test the rules.
#include <cstdint>
#include <optional>
#include <string>

namespace olvo::tools {

class PictureTally {
 public:
  // With `reconnects` a video number may go back, as the phone numbers each connection's frames from 0, when
  // the picture was captured after the last one or at a time not known yet: a new connection's picture, not
  // an old one again (whose stamp shows it, too).
  PictureTally() = default;
  explicit PictureTally(bool reconnects) : reconnects_(reconnects) {}

  // True when the reader has not just counted this frame number: the section still shows the last picture
  // read until the next one is published.
  bool is_new(std::uint64_t number) const { return !last_read_ || *last_read_ != number; }

  // Counts one new picture. `problem` is what the check of its bytes found (nullptr: none); the order and the
  // waiting picture's own rules are checked here. Returns the line to print: "frame N ok", "frame N bad:
  // why", "waiting picture K" or "waiting picture K bad: why" (K without the waiting bit).
  std::string count(std::uint64_t number, std::uint64_t capture_time, const char* problem);

  static bool is_waiting(std::uint64_t number);

  std::uint64_t good() const { return good_; }
  std::uint64_t bad() const { return bad_; }
  std::uint64_t waiting() const { return waiting_; }
  // "frames GOOD bad BAD", with " waiting W" when waiting pictures came.
  std::string summary() const;
  // 0 when `wanted` good video pictures came and nothing was bad, 1 when something was bad, 2 when too few
  // came.
  int exit_code(std::uint64_t wanted) const;

 private:
  std::optional<std::uint64_t> last_read_;
  bool reconnects_ = false;
  std::optional<std::uint64_t> last_video_;
  std::uint64_t last_video_capture_ = 0;
  std::optional<std::uint64_t> last_waiting_;
  std::uint64_t good_ = 0;
  std::uint64_t bad_ = 0;
  std::uint64_t waiting_ = 0;
};

}  // namespace olvo::tools
