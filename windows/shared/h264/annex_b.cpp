#include "shared/h264/annex_b.h"

namespace olvo::h264 {

void append_annex_b(std::span<const std::uint8_t> nal, std::vector<std::uint8_t>& out) {
  static constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), nal.begin(), nal.end());
}

bool to_annex_b(std::span<const std::uint8_t> nals, std::vector<std::uint8_t>& out) {
  const std::size_t original = out.size();
  std::size_t at = 0;
  while (at < nals.size()) {
    const std::size_t left = nals.size() - at;
    if (left < 4) break;
    const std::size_t length = (std::size_t{nals[at]} << 24) | (std::size_t{nals[at + 1]} << 16) |
                               (std::size_t{nals[at + 2]} << 8) | std::size_t{nals[at + 3]};
    if (length == 0 || length > left - 4) break;
    append_annex_b(nals.subspan(at + 4, length), out);
    at += 4 + length;
  }
  if (at == nals.size()) return true;
  out.resize(original);
  return false;
}

}  // namespace olvo::h264
