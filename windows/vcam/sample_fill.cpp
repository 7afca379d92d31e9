#include "vcam/sample_fill.h"

namespace olvo::vcam {

bool fill_picture(const nv12::Source& frame, const OfferedType& type, std::uint8_t* buffer,
                  std::uint64_t size, std::uint64_t pitch) {
  // Ordinary stores: the application reads the sample right after this fill, and finds it in the cache
  // (streaming stores would send it to main memory and the reader after it; vcam_fill_bench measures both).
  const nv12::Target target{buffer, size, pitch, type.format, nv12::Stores::cached};
  return nv12::scale(frame, target, type.format.orientation() != frame.format.orientation());
}

}  // namespace olvo::vcam
