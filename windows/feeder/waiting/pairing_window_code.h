#pragma once
// What the pairing window shows, apart from the window: the pairing URI as a QR code, and where the code,
// its quiet zone and the caption go for a window's size and DPI. The window itself is pairing_window.h.
#include <cstdint>

#include "shared/pairing/pairing_code.h"

namespace olvo::feeder {

// The code itself comes from the shared pairing code.
using pairing::encode_pairing_code;
using pairing::PairingCode;

// Windows' MulDiv for the non-negative values used here: a x b / c rounded to the nearest integer.
constexpr int pairing_mul_div(int a, int b, int c) {
  return static_cast<int>((static_cast<std::int64_t>(a) * b + c / 2) / c);
}

// The code sits in a quiet zone of 4 modules on each side; under it a caption band.
inline constexpr int kPairingQuietModules = 4;
inline constexpr int kPairingModulePixels96 = 8;  // module size at 96 DPI when the window opens
inline constexpr int kPairingCaptionBand96 = 72;  // caption band height at 96 DPI
inline constexpr int kPairingFontHeight96 = 16;   // caption font height at 96 DPI

struct PairingClientSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PairingClientSize&, const PairingClientSize&) = default;
};

// The client area the window is created with, for a code of `size` modules at the system's DPI.
PairingClientSize pairing_client_size(std::int32_t size, std::uint32_t dpi);

// Where one paint puts things, from the client area (which keeps its pixels when the window moves to a
// monitor of another DPI) and the window's current DPI.
struct PairingPaintLayout {
  int module = 1;       // module size in pixels, at least 1
  int left = 0;         // x of the code's first column (centred)
  int top = 0;          // y of the code's first row (below a quiet zone of 4 modules)
  int caption_top = 0;  // the caption's rectangle starts here and runs to the client's bottom
  int font_height = 0;  // the caption font's character height in pixels
  friend bool operator==(const PairingPaintLayout&, const PairingPaintLayout&) = default;
};

PairingPaintLayout pairing_paint_layout(std::int32_t size, int client_width, int client_height,
                                        std::uint32_t dpi);

}  // namespace olvo::feeder
