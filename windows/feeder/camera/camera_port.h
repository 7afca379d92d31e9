#pragma once
// The feeder's end of the camera exchange as the decode thread, the session and the waiting screen use it.
// The camera writer of the windows build implements it over the named section; tests record what is
// published.
//
// The port is shared by several threads: every call below is made with mutex() held, and a frame is one whole
// sequence under it: open(now) (false: drop the frame), begin(), fill the bytes, publish() (skipped when the
// fill failed, so nothing becomes visible and the next begin() takes the same slot again).
#include <cstdint>
#include <mutex>
#include <span>

namespace olvo {
struct ExchangeFrameInfo;
}

namespace olvo::feeder {

class CameraPort {
 public:
  virtual ~CameraPort() = default;
  virtual std::mutex& mutex() = 0;
  // True when the camera's section is open, after opening it when an attempt is due.
  virtual bool open(std::uint64_t now_us) = 0;
  // The next slot's frame bytes (NV12 1920x1080, or 1080x1920 for a portrait frame). Only while open.
  virtual std::span<std::uint8_t> begin() = 0;
  // Completes the slot that begin() started. Real video is every decoded or pattern frame, not a waiting
  // picture.
  virtual void publish(const ExchangeFrameInfo& info, bool real_video) = 0;
  // Whether an application has a camera stream running.
  virtual bool camera_in_use(std::uint64_t now_us) = 0;
};

}  // namespace olvo::feeder
