#include "feeder/pairing_window_code.h"

#include <algorithm>
#include <string>

#include <qrcodegen.hpp>

namespace olvo::feeder {

std::optional<PairingCode> encode_pairing_code(std::string_view uri) {
  if (uri.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    const std::string text(uri);
    const auto qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    PairingCode code;
    code.size = qr.getSize();
    code.modules.resize(static_cast<std::size_t>(code.size) * static_cast<std::size_t>(code.size));
    for (std::int32_t row = 0; row < code.size; ++row) {
      for (std::int32_t column = 0; column < code.size; ++column) {
        code.modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(code.size) +
                     static_cast<std::size_t>(column)] = qr.getModule(column, row);
      }
    }
    return code;
  } catch (...) {
    // data_too_long for a text that no version holds, or no memory.
    return std::nullopt;
  }
}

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
  layout.module = std::max(1, std::min(client_height - caption_band, client_width) / span);
  layout.left = (client_width - size * layout.module) / 2;
  layout.top = kPairingQuietModules * layout.module;
  layout.caption_top = span * layout.module;
  layout.font_height = pairing_mul_div(kPairingFontHeight96, d, 96);
  return layout;
}

}  // namespace olvo::feeder
