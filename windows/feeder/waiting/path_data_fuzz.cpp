// The mark's document is the program's own resource, but the reader takes any bytes without harm: the input
// is read both as path data and as a document to search.
#include "feeder/waiting/path_data.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto check = [](std::string_view d) {
    const auto figures = olvo::feeder::parse_path_data(d, 1000);
    if (!figures) return;
    std::size_t segments = 0;
    for (const auto& figure : *figures) {
      segments += figure.segments.size();
      if (!std::isfinite(figure.start.x) || !std::isfinite(figure.start.y)) std::abort();
      for (const auto& s : figure.segments) {
        if (!std::isfinite(s.to.x) || !std::isfinite(s.to.y) || !std::isfinite(s.c1.x) ||
            !std::isfinite(s.c2.y)) {
          std::abort();
        }
      }
    }
    if (segments > 1000) std::abort();
  };
  check(text);
  if (const auto d = olvo::feeder::find_path_data(text, "mark")) check(*d);
  return 0;
}
