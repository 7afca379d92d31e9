#include "feeder/camera/vcam_writer.h"

#include <windows.h>

#include <fmt/format.h>

namespace olvo::feeder {

VcamWriter::VcamWriter(Console console) : console_(console) {}

VcamWriter::~VcamWriter() = default;

bool VcamWriter::open_locked(std::uint64_t now_us) {
  if (layout_) return true;
  if (now_us < next_open_attempt_) return false;
  next_open_attempt_ = now_us + kOpenRetryUs;

  olvo::UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, ExchangeLayout::kSectionName));
  if (!mapping) {
    const DWORD error = GetLastError();
    if (!waiting_reported_) {
      say(false, fmt::format("Waiting for an app to open the Olvo camera (error {})...\n", error));
      waiting_reported_ = true;
    }
    return false;
  }
  olvo::UniqueView view(
      MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, ExchangeLayout::kSectionSize));
  if (!view) {
    say(true, fmt::format("cannot map the camera's section: {}\n", GetLastError()));
    return false;
  }
  auto writer = ExchangeSectionWriter::attach(
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(view.get()), ExchangeLayout::kSectionSize));
  if (!writer.valid()) {
    if (!layout_reported_) {
      say(true, "the camera's section has an unexpected layout (different build?)\n");
      layout_reported_ = true;
    }
    return false;
  }
  // The only attempt for this opening: a camera build without the event gets frames without signals.
  frame_ready_ = olvo::UniqueHandle(OpenEventW(EVENT_MODIFY_STATE, FALSE, ExchangeLayout::kFrameReadyName));
  mapping_ = std::move(mapping);
  view_ = std::move(view);
  layout_ = writer;
  say(false,
      fmt::format("Camera opened: writing {}x{} NV12{}.\n", kExchangeFrame.width, kExchangeFrame.height,
                  frame_ready_ ? "" : " (no frame-ready event: older camera build?)"));
  return true;
}

std::span<std::uint8_t> VcamWriter::begin_locked() {
  return layout_.value().begin_write();
}

void VcamWriter::publish_locked(const ExchangeFrameInfo& info, bool real_video) {
  layout_.value().commit(info);
  if (real_video) last_video_time_ = info.publish_time;
  if (frame_ready_) SetEvent(frame_ready_.get());
}

bool VcamWriter::camera_in_use_locked(std::uint64_t now_us) {
  if (!in_use_ && now_us >= next_in_use_attempt_) {
    next_in_use_attempt_ = now_us + kInUseRetryUs;
    in_use_ = olvo::UniqueHandle(OpenEventW(SYNCHRONIZE, FALSE, ExchangeLayout::kInUseName));
  }
  // The camera library keeps the manual-reset event set while a stream runs.
  if (in_use_) return WaitForSingleObject(in_use_.get(), 0) == WAIT_OBJECT_0;
  // Without the event, an open section counts as the camera being in use.
  return layout_.has_value();
}

void VcamWriter::say(bool error, std::string text) {
  olvo::MutexLock guard(said_lock_);
  said_.emplace_back(error, std::move(text));
  anything_said_ = true;
}

void VcamWriter::after_unlock() noexcept {
  if (!anything_said_) return;
  try {
    olvo::MutexLock order(console_lock_);
    std::vector<std::pair<bool, std::string>> said;
    {
      olvo::MutexLock guard(said_lock_);
      said.swap(said_);
      anything_said_ = false;
    }
    for (const auto& [error, text] : said) (error ? console_.err : console_.out)->write(text);
  } catch (...) {
    // A message that cannot be written is lost; the frames go on.
  }
}

}  // namespace olvo::feeder
