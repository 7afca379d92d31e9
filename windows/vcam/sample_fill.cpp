#include "vcam/sample_fill.h"

#include "shared/pictures/nv12_scaler.h"
#include "shared/pictures/picture_format.h"

namespace olvo::vcam {

bool fill_picture(std::span<const std::uint8_t> frame, bool frame_portrait, const OfferedType& type,
                  std::uint8_t* buffer, std::uint64_t size, std::uint64_t pitch) {
  const PictureFormat source = exchange_frame(frame_portrait);
  // Ordinary stores: the application reads the sample right after this fill, and finds it in the cache
  // (streaming stores would send it to main memory and the reader after it; vcam_fill_bench measures both).
  const nv12::Target target{
      buffer, size, pitch, type.width, type.height, type.layout == PixelLayout::yuy2, nv12::Stores::cached};
  return nv12::scale(frame, source.width, source.height, target, type.portrait() != frame_portrait);
}

}  // namespace olvo::vcam
