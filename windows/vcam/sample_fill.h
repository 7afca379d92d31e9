#pragma once

// Scaling one exchange frame into a sample buffer of an offered type.

#include <cstdint>

#include "shared/pictures/nv12_scaler.h"
#include "vcam/offered_types.h"

namespace olvo::vcam {

// Scales frame (a packed exchange frame: exchange_frame(portrait) for either orientation) into the buffer of
// the given type with its pitch: letterboxed when the type's orientation differs from the frame's,
// centre-cropped otherwise. False, with nothing written, when the buffer is too small.
bool fill_picture(const nv12::Source& frame, const OfferedType& type, std::uint8_t* buffer,
                  std::uint64_t size, std::uint64_t pitch);

}  // namespace olvo::vcam
