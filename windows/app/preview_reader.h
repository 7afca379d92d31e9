#pragma once

// olvo::app::PreviewReader: olvo-app's reader of the preview section that olvo-feeder writes. The section is
// opened at most every 500 ms until it exists; once attached it stays mapped while the program runs, so a
// restarted feeder writes into the same section.
//
// preview_tick is one tick of the relay's 15 ms timer: it copies a new picture into the shared buffer of the
// current slot, names it to the page, and moves to the other buffer, so that a picture is never written into
// the buffer that the page was last told to show.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shared/result.h"
#include "shared/sections/preview_layout.h"

namespace olvo::app {

// Why the section could not be mapped; the failure's code is the system's error (the text stays empty: the
// reader only tries again later).
enum class PreviewOpenReason : std::uint8_t {
  absent = 0,      // no feeder has made the section yet
  unmappable = 1,  // the section exists but its view could not be mapped
};

using PreviewMapResult = Result<std::span<const std::uint8_t>, PreviewOpenReason>;

// Maps the whole section read-only, or says why not. `unmap` gives back a mapping that turned out not to be a
// preview section.
class PreviewSectionPort {
 public:
  virtual ~PreviewSectionPort() = default;
  virtual PreviewMapResult map() = 0;
  virtual void unmap() = 0;
};

inline constexpr std::uint64_t kPreviewOpenIntervalMs = 500;
inline constexpr std::uint32_t kPreviewTimerMs = 15;
inline constexpr std::uint64_t kPreviewBufferSize = PreviewLayout::kPictureSize;

class PreviewReader {
 public:
  PreviewReader(PreviewSectionPort& section, std::function<std::uint64_t()> now_ms);

  bool open();
  // The portrait flag of a newly copied picture; empty when nothing new was copied.
  std::optional<bool> read_latest(std::span<std::uint8_t> destination);

 private:
  PreviewSectionPort& section_;
  std::function<std::uint64_t()> now_ms_;
  PreviewSectionReader reader_;
  bool opened_ = false;
  std::uint64_t last_frame_ = 0;
  std::uint64_t next_attempt_ = 0;
};

// The "preview" event for the page.
std::wstring preview_event(std::uint64_t slot, bool portrait);

// One relay tick. `buffer` is the shared buffer at `slot` (empty when missing); the event to post, if any.
std::optional<std::wstring> preview_tick(std::uint64_t& slot, std::span<std::uint8_t> buffer,
                                         PreviewReader& reader);

}  // namespace olvo::app
