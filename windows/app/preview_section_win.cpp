#include "app/preview_section_win.h"

#include <windows.h>

namespace olvo::app {

PreviewMapResult PreviewSectionWin::map() {
  unmap();
  mapping_.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, PreviewLayout::kSectionName));
  if (!mapping_) {
    const auto error = static_cast<std::int32_t>(GetLastError());
    return Failure<PreviewOpenReason>{PreviewOpenReason::absent, error, {}};
  }
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, PreviewLayout::kSectionSize));
  if (!view_) {
    const auto error = static_cast<std::int32_t>(GetLastError());
    mapping_.reset();
    return Failure<PreviewOpenReason>{PreviewOpenReason::unmappable, error, {}};
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(view_.get()),
                                       PreviewLayout::kSectionSize);
}

void PreviewSectionWin::unmap() {
  view_.reset();
  mapping_.reset();
}

}  // namespace olvo::app
