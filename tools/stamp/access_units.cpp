#include "stamp/access_units.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace olvo::stamp {

std::vector<std::vector<std::uint8_t>> access_units(const std::vector<std::uint8_t>& stream) {
  std::vector<std::vector<std::uint8_t>> units;
  const std::uint8_t delimiter[] = {0, 0, 0, 1, 9};
  auto at = std::search(stream.begin(), stream.end(), std::begin(delimiter), std::end(delimiter));
  while (at != stream.end()) {
    const auto next = std::search(at + 5, stream.end(), std::begin(delimiter), std::end(delimiter));
    units.emplace_back(at, next);
    at = next;
  }
  return units;
}

bool is_idr(const std::vector<std::uint8_t>& unit) {
  for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

}  // namespace olvo::stamp
