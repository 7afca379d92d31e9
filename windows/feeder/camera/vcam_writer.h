#pragma once
// The feeder's end of the camera exchange (windows build): opens the section and the FrameReady event that
// the camera library creates, publishes frames into its slots and tells whether an application uses the
// camera. It never creates, initializes or removes those objects.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "feeder/camera/camera_port.h"
#include "feeder/program/output_sink.h"
#include "shared/sections/exchange_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace olvo::feeder {

class VcamWriter final : public CameraPort {
 public:
  static constexpr std::uint64_t kOpenRetryUs = 250'000;
  static constexpr std::uint64_t kInUseRetryUs = 1'000'000;

  explicit VcamWriter(Console console = {});
  ~VcamWriter() override;
  VcamWriter(const VcamWriter&) = delete;
  VcamWriter& operator=(const VcamWriter&) = delete;

  // Publish time of the last real video frame; 0 until the first one. Readable at any time; read inside a
  // CameraFrame, it stays true until the frame ends.
  std::uint64_t last_video_time() const { return last_video_time_.load(); }

 private:
  bool open_locked(std::uint64_t now_us) override;
  std::span<std::uint8_t> begin_locked() override;
  void publish_locked(const ExchangeFrameInfo& info, bool real_video) override;
  bool camera_in_use_locked(std::uint64_t now_us) override;
  void after_unlock() noexcept override;
  // Keeps a message for after_unlock; `error` sends it to stderr.
  void say(bool error, std::string text);

  // Everything below is guarded by the port's lock, except last_video_time_, which only publish_locked
  // writes.
  olvo::UniqueHandle mapping_;
  olvo::UniqueView view_;
  olvo::UniqueHandle frame_ready_;
  olvo::UniqueHandle in_use_;
  std::uint64_t next_in_use_attempt_ = 0;
  std::optional<olvo::ExchangeSectionWriter> layout_;
  std::atomic<std::uint64_t> last_video_time_{0};
  std::uint64_t next_open_attempt_ = 0;
  bool waiting_reported_ = false;
  bool layout_reported_ = false;
  Console console_;
  // Messages made under the port's lock, in order, and whether there are any; said_lock_ guards them and is
  // taken for no more than to add or take them.
  std::mutex said_lock_;
  std::vector<std::pair<bool, std::string>> said_;
  std::atomic<bool> anything_said_{false};
  // Keeps the messages of two threads in the order they were made.
  std::mutex console_lock_;
};

}  // namespace olvo::feeder
