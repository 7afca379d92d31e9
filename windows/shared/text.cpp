#include "shared/text.h"

namespace olvo {

std::string_view trim_spaces(std::string_view& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    text = text.substr(text.size());
    return text;
  }
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  return text;
}

}  // namespace olvo
