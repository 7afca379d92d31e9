#pragma once

// The camera exchange section "Global\OlvoVCam.Exchange.v1": a header page and three slots of one exchange
// frame each (packed NV12, kExchangeFrame or turned to portrait), written by olvo-feeder and read by the
// camera library without a shared lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/pictures/picture_format.h"
#include "shared/sections/section_slots.h"

namespace olvo {

struct ExchangeLayout : slots::LayoutWords<ExchangeLayout> {
  static constexpr std::uint64_t kSectionSize = 0x8E9000;
  static constexpr std::uint64_t kSlotStride = 0x2F8000;
  // Either orientation of the exchange frame: the slot's portrait word tells which.
  static constexpr std::uint64_t kPictureSize = kExchangeFrame.bytes();
  static constexpr std::uint64_t kMagic = 0x4F4C564D00000001;

  // Header word after the magic and latest words.
  static constexpr std::uint64_t kPublishTimeOffset = 0x0010;
  // Words within a slot after its sequence.
  static constexpr std::uint64_t kFrameNumber = 8;
  static constexpr std::uint64_t kCaptureTime = 16;
  static constexpr std::uint64_t kSlotPublishTime = 24;
  static constexpr std::uint64_t kPortrait = 32;

  static constexpr slots::Geometry kGeometry{kSectionSize, kSlotStride, kPictureSize, kMagic};

  // The named objects of the exchange, in the global namespace: the Frame Server's process runs in another
  // session than the feeder.
  static constexpr wchar_t kSectionName[] = L"Global\\OlvoVCam.Exchange.v1";
  static constexpr wchar_t kFrameReadyName[] = L"Global\\OlvoVCam.FrameReady.v1";
  static constexpr wchar_t kInUseName[] = L"Global\\OlvoVCam.InUse.v1";
};

static_assert(slots::is_sound(ExchangeLayout::kGeometry));
static_assert(exchange_frame(true).bytes() == ExchangeLayout::kPictureSize);
static_assert(ExchangeLayout::kPortrait + 8 <= ExchangeLayout::kSlotHeader);
static_assert(ExchangeLayout::kPublishTimeOffset + 8 <= ExchangeLayout::kHeaderPage);

// One frame's metadata; times are microseconds of now_us.
struct ExchangeFrameInfo {
  std::uint64_t frame_number = 0;
  std::uint64_t capture_time = 0;  // 0 when unknown
  std::uint64_t publish_time = 0;
  bool portrait = false;

  friend bool operator==(const ExchangeFrameInfo&, const ExchangeFrameInfo&) = default;
};

// Writer side of a mapped view; does not own the mapping. Not thread-safe: its owner serialises
// begin_write/fill/commit.
class ExchangeSectionWriter {
 public:
  // Valid when the view fits the layout and carries its magic word.
  static ExchangeSectionWriter attach(std::span<std::uint8_t> view);
  // Prepares a section that was just created, magic word last. Ends the process for a view that does not fit.
  static void initialize(std::span<std::uint8_t> view);

  bool valid() const { return core_.valid(); }

  // The picture of the slot after the newest one, marked as being written. Calling it again before commit
  // restarts with the same slot. Ends the process on a writer that is not valid.
  std::span<std::uint8_t> begin_write() { return core_.begin_write(); }
  // Publishes the slot begun last. Ends the process without a preceding begin_write.
  void commit(const ExchangeFrameInfo& info);

 private:
  slots::Writer core_;
};

// Reader side of a (possibly read-only) mapped view.
class ExchangeSectionReader {
 public:
  static ExchangeSectionReader attach(std::span<const std::uint8_t> view);

  bool valid() const { return valid_; }

  // Copies the newest complete frame into destination (exactly one picture long) when it was published no
  // later than now and at most max_age_us ago and did not change during the copy. Without a value the
  // destination may hold a torn picture: never show it.
  std::optional<ExchangeFrameInfo> read_latest(std::span<std::uint8_t> destination, std::uint64_t now_us,
                                               std::uint64_t max_age_us) const;

 private:
  std::span<const std::uint8_t> view_;
  bool valid_ = false;
};

}  // namespace olvo
