#include "app/preview_reader.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace olvo::app {

PreviewReader::PreviewReader(PreviewSectionPort& section, std::function<std::uint64_t()> now_ms)
    : section_(section), now_ms_(std::move(now_ms)) {}

bool PreviewReader::open() {
  if (opened_) return true;
  const std::uint64_t now = now_ms_();
  if (now < next_attempt_) return false;
  next_attempt_ = now + kPreviewOpenIntervalMs;
  const PreviewMapResult view = section_.map();
  if (!view) return false;
  reader_ = PreviewSectionReader::attach(view.value());
  if (!reader_.valid()) {
    section_.unmap();
    return false;
  }
  opened_ = true;
  return true;
}

std::optional<bool> PreviewReader::read_latest(std::span<std::uint8_t> destination) {
  if (!open()) return std::nullopt;
  const std::optional<PreviewFrameInfo> info = reader_.read_latest(destination, last_frame_);
  if (!info) return std::nullopt;
  last_frame_ = info->latest;
  return info->portrait;
}

std::wstring preview_event(std::uint64_t slot, bool portrait) {
  return fmt::format(L"{{\"event\":\"preview\",\"data\":{{\"slot\":{},\"portrait\":{}}}}}", slot,
                     portrait ? L"true" : L"false");
}

std::optional<std::wstring> preview_tick(std::uint64_t& slot, std::span<std::uint8_t> buffer,
                                         PreviewReader& reader) {
  if (buffer.size() != kPreviewBufferSize) return std::nullopt;
  const std::optional<bool> portrait = reader.read_latest(buffer);
  if (!portrait) return std::nullopt;
  std::wstring event = preview_event(slot, *portrait);
  slot = 1 - slot;
  return event;
}

}  // namespace olvo::app
