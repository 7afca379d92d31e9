#pragma once

// The preview section "Local\OlvoPreview.v1": a header page and three slots of one 640x360 (or 360x640) RGBA
// picture each, written by olvo-feeder and read by olvo-app without a shared lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/section_slots.h"

namespace olvo {

struct PreviewLayout {
  static constexpr std::uint64_t kSectionSize = 0x2A7000;
  static constexpr std::uint64_t kHeaderPage = 0x1000;
  static constexpr std::uint64_t kSlotStride = 0xE2000;
  static constexpr std::uint64_t kSlotCount = 3;
  static constexpr std::uint64_t kSlotHeader = 64;
  static constexpr std::uint64_t kPictureSize = 921600;  // 640 * 360 * 4
  static constexpr std::uint64_t kMagic = 0x4F4C565000000001;

  static constexpr std::uint64_t kMagicOffset = 0x0000;
  static constexpr std::uint64_t kLatestOffset = 0x0008;
  static constexpr std::uint64_t kSequence = 0;
  static constexpr std::uint64_t kPortrait = 8;

  static constexpr slots::Geometry kGeometry{kSectionSize, kSlotStride, kPictureSize, kMagic};

  static bool view_fits(const std::uint8_t* base, std::size_t size) {
    return slots::view_fits(kGeometry, base, size);
  }
  static constexpr std::uint64_t slot_offset(std::uint64_t k) { return kHeaderPage + k * kSlotStride; }
  static std::span<std::uint8_t> slot_picture(std::span<std::uint8_t> view, std::uint64_t k) {
    return slots::picture(kGeometry, view, k);
  }
  static std::uint64_t word(std::span<const std::uint8_t> view, std::uint64_t offset) {
    return slots::load_word(view, offset);
  }
};

// What a successful read returns: the latest word read (passed back to the next read) and the orientation.
struct PreviewFrameInfo {
  std::uint64_t latest = 0;
  bool portrait = false;

  friend bool operator==(const PreviewFrameInfo&, const PreviewFrameInfo&) = default;
};

// Writer side of a mapped view; does not own the mapping; used under its owner's lock.
class PreviewSectionWriter {
 public:
  static PreviewSectionWriter attach(std::span<std::uint8_t> view);
  // Ends the process for a view that does not fit.
  static void initialize(std::span<std::uint8_t> view);

  bool valid() const { return valid_; }

  // Ends the process on a writer that is not valid.
  std::span<std::uint8_t> begin_write();
  // Ends the process without a preceding begin_write.
  void commit(bool portrait);

 private:
  std::span<std::uint8_t> view_;
  bool valid_ = false;
  std::uint64_t slot_ = 0;
  std::uint64_t sequence_ = 0;
  std::uint64_t picture_counter_ = 0;
  bool writing_ = false;
};

class PreviewSectionReader {
 public:
  static PreviewSectionReader attach(std::span<const std::uint8_t> view);

  bool valid() const { return valid_; }

  // Copies the newest complete picture into destination (exactly one picture long) unless its latest word equals
  // last (0 at first). Without a value the destination may hold a torn picture.
  std::optional<PreviewFrameInfo> read_latest(std::span<std::uint8_t> destination, std::uint64_t last) const;

 private:
  std::span<const std::uint8_t> view_;
  bool valid_ = false;
};

}  // namespace olvo
