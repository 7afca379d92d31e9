#pragma once

// The preview section "Local\OlvoPreview.v1": a header page and three slots of one preview picture each
// (RGBA, kPreviewPicture or turned to portrait), written by olvo-feeder and read by olvo-app without a shared
// lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/pictures/picture_format.h"
#include "shared/sections/section_slots.h"

namespace olvo {

struct PreviewLayout : slots::LayoutWords<PreviewLayout> {
  static constexpr std::uint64_t kSectionSize = 0x2A7000;
  static constexpr std::uint64_t kSlotStride = 0xE2000;
  // Either orientation of the preview picture: the slot's portrait word tells which.
  static constexpr std::uint64_t kPictureSize = kPreviewPicture.bytes();
  static constexpr std::uint64_t kMagic = 0x4F4C565000000001;

  // Word within a slot after its sequence.
  static constexpr std::uint64_t kPortrait = 8;

  static constexpr slots::Geometry kGeometry{kSectionSize, kSlotStride, kPictureSize, kMagic};

  // In the user's session: only that user's feeder and app windows meet here.
  static constexpr wchar_t kSectionName[] = L"Local\\OlvoPreview.v1";
};

static_assert(slots::is_sound(PreviewLayout::kGeometry));
static_assert(preview_picture(true).bytes() == PreviewLayout::kPictureSize);
static_assert(PreviewLayout::kPortrait + 8 <= PreviewLayout::kSlotHeader);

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

  bool valid() const { return core_.valid(); }

  // Ends the process on a writer that is not valid.
  std::span<std::uint8_t> begin_write() { return core_.begin_write(); }
  // Ends the process without a preceding begin_write.
  void commit(bool portrait);

 private:
  slots::Writer core_;
};

class PreviewSectionReader {
 public:
  static PreviewSectionReader attach(std::span<const std::uint8_t> view);

  bool valid() const { return valid_; }

  // Copies the newest complete picture into destination (exactly one picture long) unless its latest word
  // equals last (0 at first). Without a value the destination may hold a torn picture.
  std::optional<PreviewFrameInfo> read_latest(std::span<std::uint8_t> destination, std::uint64_t last) const;

 private:
  std::span<const std::uint8_t> view_;
  bool valid_ = false;
};

}  // namespace olvo
