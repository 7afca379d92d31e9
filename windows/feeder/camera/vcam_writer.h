#pragma once
// The feeder's end of the camera exchange (windows build): opens the section and the FrameReady event that
// the camera library creates, publishes frames into its slots and tells whether an application uses the
// camera. It never creates, initializes or removes those objects.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "feeder/camera/camera_port.h"
#include "feeder/base/output_sink.h"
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
  bool open_locked(std::uint64_t now_us) override OLVO_REQUIRES(port_lock());
  std::span<std::uint8_t> begin_locked() override OLVO_REQUIRES(port_lock());
  void publish_locked(const ExchangeFrameInfo& info, bool real_video) override OLVO_REQUIRES(port_lock());
  bool camera_in_use_locked(std::uint64_t now_us) override OLVO_REQUIRES(port_lock());
  void after_unlock() noexcept override;
  // Keeps a message for after_unlock; `error` sends it to stderr.
  void say(bool error, std::string text) OLVO_EXCLUDES(said_lock_);

  // Guarded by the port's lock, but last_video_time_, which only publish_locked writes.
  olvo::UniqueHandle mapping_ OLVO_GUARDED_BY(port_lock());
  olvo::UniqueView view_ OLVO_GUARDED_BY(port_lock());
  olvo::UniqueHandle frame_ready_ OLVO_GUARDED_BY(port_lock());
  olvo::UniqueHandle in_use_ OLVO_GUARDED_BY(port_lock());
  std::uint64_t next_in_use_attempt_ OLVO_GUARDED_BY(port_lock()) = 0;
  std::optional<olvo::ExchangeSectionWriter> layout_ OLVO_GUARDED_BY(port_lock());
  std::atomic<std::uint64_t> last_video_time_{0};
  std::uint64_t next_open_attempt_ OLVO_GUARDED_BY(port_lock()) = 0;
  bool waiting_reported_ OLVO_GUARDED_BY(port_lock()) = false;
  bool layout_reported_ OLVO_GUARDED_BY(port_lock()) = false;
  Console console_;
  // Messages made under the port's lock, in order, and whether there are any; said_lock_ guards them and is
  // taken for no more than to add or take them.
  olvo::Mutex said_lock_;
  std::vector<std::pair<bool, std::string>> said_ OLVO_GUARDED_BY(said_lock_);
  std::atomic<bool> anything_said_{false};
  // Keeps the messages of two threads in the order they were made.
  olvo::Mutex console_lock_;
};

}  // namespace olvo::feeder
