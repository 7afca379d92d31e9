#include "vcam/sample_fill.h"

#include "shared/pictures/nv12_scaler.h"

namespace olvo::vcam {

bool fill_picture(std::span<const std::uint8_t> frame, bool frame_portrait, const OfferedType& type,
                  std::uint8_t* buffer, std::uint64_t size, std::uint64_t pitch) {
  const std::uint32_t width = frame_portrait ? 1080 : 1920;
  const std::uint32_t height = frame_portrait ? 1920 : 1080;
  const nv12::Target target{buffer, size, pitch, type.width, type.height, type.layout == PixelLayout::yuy2};
  return nv12::scale(frame, width, height, target, type.portrait() != frame_portrait);
}

}  // namespace olvo::vcam
