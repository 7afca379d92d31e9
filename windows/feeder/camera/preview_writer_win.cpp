#include "feeder/camera/preview_writer.h"

#include <windows.h>

#include <fmt/format.h>

#include "shared/pictures/nv12_pictures.h"

namespace olvo::feeder {

PreviewWriter::PreviewWriter(Console console) : console_(console) {}

PreviewWriter::~PreviewWriter() = default;

bool PreviewWriter::open() {
  if (layout_) return true;
  olvo::UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                PreviewLayout::kSectionSize, PreviewLayout::kSectionName));
  if (!mapping) {
    if (!error_reported_) {
      console_.err->write(fmt::format("cannot create the preview's section: {}\n", GetLastError()));
      error_reported_ = true;
    }
    return false;
  }
  olvo::UniqueView view(
      MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, PreviewLayout::kSectionSize));
  if (!view) {
    if (!error_reported_) {
      console_.err->write(fmt::format("cannot map the preview's section: {}\n", GetLastError()));
      error_reported_ = true;
    }
    return false;
  }
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()), PreviewLayout::kSectionSize);
  // Also a section that an earlier feeder left behind starts again from an empty layout.
  PreviewSectionWriter::initialize(bytes);
  mapping_ = std::move(mapping);
  view_ = std::move(view);
  layout_ = PreviewSectionWriter::attach(bytes);
  console_.out->write(fmt::format("Preview opened: {}x{}, or turned, for the app's window.\n",
                                  kPreviewPicture.width, kPreviewPicture.height));
  return true;
}

void PreviewWriter::publish(const olvo::nv12::Planes& picture) {
  const MutexLock hold(lock_);
  if (!open()) return;
  const bool portrait = olvo::nv12::is_portrait(picture);
  const std::span<std::uint8_t> pixels = layout_->begin_write();
  if (olvo::nv12::render_preview(picture, portrait, pixels)) layout_->commit(portrait);
}

}  // namespace olvo::feeder
