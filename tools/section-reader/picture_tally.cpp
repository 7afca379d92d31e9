#include "section-reader/picture_tally.h"

#include "feeder/waiting/waiting_screen.h"

namespace olvo::tools {

bool PictureTally::is_waiting(std::uint64_t number) {
  return (number & feeder::kWaitingFrameBit) != 0;
}

std::string PictureTally::count(std::uint64_t number, std::uint64_t capture_time, const char* problem) {
  last_read_ = number;
  if (is_waiting(number)) {
    // The feeder draws the waiting picture itself: it was never captured, and its counter only goes up.
    if (problem == nullptr && capture_time != 0) problem = "has a capture time";
    if (problem == nullptr && last_waiting_ && number <= *last_waiting_) problem = "out of order";
    last_waiting_ = number;
    const std::string line = "waiting picture " + std::to_string(number & ~feeder::kWaitingFrameBit);
    if (problem == nullptr) {
      ++waiting_;
      return line;
    }
    ++bad_;
    return line + " bad: " + problem;
  }
  // Video numbers go up across the whole run (or the connection's), waiting pictures or not in between.
  // A new connection's first pictures may come before the feeder knows the phone's clock: capture time 0.
  const bool restart = reconnects_ && last_video_ && number < *last_video_ &&
                       (capture_time == 0 || capture_time > last_video_capture_);
  if (problem == nullptr && last_video_ && number <= *last_video_ && !restart) problem = "out of order";
  last_video_ = number;
  last_video_capture_ = capture_time;
  const std::string line = "frame " + std::to_string(number);
  if (problem == nullptr) {
    ++good_;
    return line + " ok";
  }
  ++bad_;
  return line + " bad: " + problem;
}

std::string PictureTally::summary() const {
  std::string line = "frames " + std::to_string(good_) + " bad " + std::to_string(bad_);
  if (waiting_ > 0) line += " waiting " + std::to_string(waiting_);
  return line;
}

int PictureTally::exit_code(std::uint64_t wanted) const {
  if (bad_ > 0) return 1;
  return good_ >= wanted ? 0 : 2;
}

}  // namespace olvo::tools
