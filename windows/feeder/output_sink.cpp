#include "feeder/output_sink.h"

#include <cstdint>

#include "shared/text.h"

namespace olvo::feeder {

std::string printable(std::string_view utf8) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += kReplacement;
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) >= 0x80 &&
               static_cast<std::uint8_t>(utf8[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (NEL among them ends a line for some readers).
      out += kReplacement;
      ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string printable(std::wstring_view utf16) {
  return printable(to_utf8(utf16));
}

}  // namespace olvo::feeder
