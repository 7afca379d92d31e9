#include "shared/pc_name.h"

#include <cstdint>

#include "shared/text.h"
#include "shared/wire/wire_text.h"

namespace olvo {
namespace {

constexpr std::size_t kMaxNameBytes = 40;
constexpr std::string_view kFallbackName = "Windows PC";

}  // namespace

std::string pc_name(std::string_view raw) {
  std::string_view t = raw;
  trim_spaces(t);
  if (t.size() > kMaxNameBytes) {
    // Step back over continuation bytes so that the cut never splits a character.
    std::size_t i = kMaxNameBytes;
    while (i > 0 && is_utf8_continuation(static_cast<std::uint8_t>(t[i]))) --i;
    t = t.substr(0, i);
    trim_spaces(t);
  }
  if (!t.empty() && v1::is_valid_text(t)) return std::string(t);
  return std::string(kFallbackName);
}

}  // namespace olvo
