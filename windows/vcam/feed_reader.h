#pragma once

// The camera's side of the exchange with olvo-feeder: once per sample, the newest fresh frame of the exchange
// section or, while no feeder publishes, the waiting picture; and the camera-in-use event that tells the
// feeder an application is watching. The reader has no lock of its own: its stream calls it under the
// stream's state lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "shared/sections/exchange_layout.h"
#include "vcam/camera_log.h"
#include "vcam/frame_status.h"

namespace olvo::vcam {

// One exchange frame, in either orientation.
inline constexpr std::size_t kFrameBytes = ExchangeLayout::kPictureSize;
inline constexpr std::uint64_t kOpenRetryUs = 500'000;
inline constexpr std::uint64_t kFreshnessUs = 3'000'000;

// The named kernel objects of the exchange (the section, FrameReady and InUse), as the platform gives them.
class ExchangeObjects {
 public:
  virtual ~ExchangeObjects() = default;

  struct Mapped {
    std::span<const std::uint8_t> view;  // the whole section
    bool created = false;                // made (and initialised) by this attempt
  };

  // One attempt to open the section and FrameReady, creating whichever is missing (a section made here is
  // initialised before it is returned). Reports its own failures to the log; holds nothing after a failure.
  virtual std::optional<Mapped> map(LogSink& log) = 0;
  // Gives up what map() returned.
  virtual void unmap() = 0;
  // The FrameReady event handle while mapped, else null.
  virtual void* frame_ready() const = 0;
  // Sets or resets the camera-in-use event, opening or creating it on first use.
  virtual void set_in_use(bool on, LogSink& log) = 0;
};

class FeedReader {
 public:
  FeedReader(std::unique_ptr<ExchangeObjects> objects, LogSink& log);

  // Allocates the three frame buffers and renders the waiting picture, once. Throws std::bad_alloc.
  void prepare();

  // Fills destination (exactly kFrameBytes) with this sample's picture. Before prepare(), or with a
  // destination of another size, it writes nothing and reports waiting.
  FrameStatus next_frame(std::span<std::uint8_t> destination, std::uint64_t now_us);

  void set_camera_in_use(bool on) { objects_->set_in_use(on, log_); }

  bool is_live() const { return live_; }
  void* frame_ready() const { return open_ ? objects_->frame_ready() : nullptr; }

 private:
  bool open(std::uint64_t now_us);

  std::unique_ptr<ExchangeObjects> objects_;
  LogSink& log_;
  ExchangeSectionReader reader_;
  bool open_ = false;
  std::uint64_t next_open_us_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> latest_;
  std::optional<ExchangeFrameInfo> latest_info_;
  std::uint64_t last_good_us_ = 0;  // 0: never
  std::optional<std::uint64_t> previous_number_;
  std::vector<std::uint8_t> waiting_;
  bool live_ = false;
};

}  // namespace olvo::vcam
