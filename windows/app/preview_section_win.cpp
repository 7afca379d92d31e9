#include "app/preview_section_win.h"

#include <windows.h>

namespace olvo::app {

std::span<const std::uint8_t> PreviewSectionWin::map() {
  unmap();
  mapping_.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, PreviewLayout::kSectionName));
  if (!mapping_) return {};
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, PreviewLayout::kSectionSize));
  if (!view_) {
    mapping_.reset();
    return {};
  }
  return {static_cast<const std::uint8_t*>(view_.get()), PreviewLayout::kSectionSize};
}

void PreviewSectionWin::unmap() {
  view_.reset();
  mapping_.reset();
}

}  // namespace olvo::app
