/*
 * Builds the square module grid by letting qrcodegen encode the text and then copying its modules
 * out one by one, so callers never handle a library type.
 */
#include "shared/pairing/pairing_code.h"

#include <string>

#include <qrcodegen.hpp>

namespace olvo::pairing {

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
        // getModule takes x before y, so column comes first here while the vector is indexed row
        // first; swapping either one would transpose the symbol.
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

}  // namespace olvo::pairing
