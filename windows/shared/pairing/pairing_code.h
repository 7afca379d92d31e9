#pragma once
// The pairing URI as a QR code, as both the feeder's pairing window and the helper's state for the app window
// show it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace olvo::pairing {

// A QR code as dark and light modules.
struct PairingCode {
  std::int32_t size = 0;      // modules per side
  std::vector<bool> modules;  // size x size, row after row from the top; set = dark (row x size + column)

  bool dark(std::int32_t row, std::int32_t column) const {
    return modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                   static_cast<std::size_t>(column)];
  }
};

// The URI in qrcodegen's text encoding at error-correction level medium, with the library's own choice of
// version, mask and level boost. Nothing when the text does not fit any version at that level, or holds a
// zero byte (the encoder reads a C string and would show a shortened code).
std::optional<PairingCode> encode_pairing_code(std::string_view uri);

}  // namespace olvo::pairing
