#include "vcam/offered_types.h"

namespace olvo::vcam {

std::optional<std::size_t> find_offered_type(const TypeDescription& type) {
  if (!type.subtype || !type.width || !type.height || !type.rate_numerator || !type.rate_denominator)
    return {};
  if (*type.rate_numerator != OfferedType::kFrameRate || *type.rate_denominator != 1) return {};
  for (std::size_t i = 0; i < offered_types.size(); ++i) {
    const OfferedType& row = offered_types[i];
    if (row.subtype() == *type.subtype && row.format.width == *type.width &&
        row.format.height == *type.height)
      return i;
  }
  return {};
}

}  // namespace olvo::vcam
