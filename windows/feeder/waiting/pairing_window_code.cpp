/*
 * Turns a code's module count and a DPI into pixel geometry for the pairing window. The opening
 * size scales the module from 96 DPI, while a paint fits it to the client area it finds.
 */
#include "feeder/waiting/pairing_window_code.h"

#include <algorithm>

namespace olvo::feeder {

PairingClientSize pairing_client_size(std::int32_t size, std::uint32_t dpi) {
  const int d = static_cast<int>(dpi);
  const int width = (size + 2 * kPairingQuietModules) * pairing_mul_div(kPairingModulePixels96, d, 96);
  return {width, width + pairing_mul_div(kPairingCaptionBand96, d, 96)};
}

PairingPaintLayout pairing_paint_layout(std::int32_t size, int client_width, int client_height,
                                        std::uint32_t dpi) {
  const int d = static_cast<int>(dpi);
  const int span = size + 2 * kPairingQuietModules;
  const int caption_band = pairing_mul_div(kPairingCaptionBand96, d, 96);
  PairingPaintLayout layout;
  // For 41 modules in 392 x 464 at 144 DPI, min(464 - 108, 392) / 49 gives 7. The minimum of 1
  // also covers a negative height.
  layout.module = std::max(1, std::min(client_height - caption_band, client_width) / span);
  layout.left = (client_width - size * layout.module) / 2;
  layout.top = kPairingQuietModules * layout.module;
  layout.caption_top = span * layout.module;
  layout.font_height = pairing_mul_div(kPairingFontHeight96, d, 96);
  return layout;
}

}  // namespace olvo::feeder
