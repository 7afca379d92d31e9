#pragma once
// The feeder's end of the camera exchange (windows build): opens the section and the FrameReady event that
// the camera library creates, publishes frames into its slots and tells whether an application uses the
// camera. It never creates, initializes or removes those objects.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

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

  std::mutex& mutex() override { return lock_; }
  bool open(std::uint64_t now_us) override;
  std::span<std::uint8_t> begin() override;
  void publish(const ExchangeFrameInfo& info, bool real_video) override;
  bool camera_in_use(std::uint64_t now_us) override;

  // Publish time of the last real video frame; 0 until the first one.
  std::uint64_t last_video_time() const { return last_video_time_; }

 private:
  olvo::UniqueHandle mapping_;
  olvo::UniqueView view_;
  olvo::UniqueHandle frame_ready_;
  olvo::UniqueHandle in_use_;
  std::uint64_t next_in_use_attempt_ = 0;
  std::optional<olvo::ExchangeSectionWriter> layout_;
  std::mutex lock_;
  std::uint64_t last_video_time_ = 0;
  std::uint64_t next_open_attempt_ = 0;
  bool waiting_reported_ = false;
  bool layout_reported_ = false;
  Console console_;
};

}  // namespace olvo::feeder
