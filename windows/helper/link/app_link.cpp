#include "helper/link/app_link.h"

namespace olvo {

bool copy_data_fits(std::size_t bytes, bool has_data) {
  return bytes <= kMaxLinkTextBytes && bytes % 2 == 0 && (bytes == 0 || has_data);
}

std::optional<std::wstring> sibling_image_path(std::wstring_view own_path, std::wstring_view file_name) {
  if (own_path.empty() || own_path.size() >= kLinkPathChars) return std::nullopt;
  const std::size_t slash = own_path.rfind(L'\\');
  std::wstring path(slash == std::wstring_view::npos ? std::wstring_view() : own_path.substr(0, slash + 1));
  path += file_name;
  return path;
}

}  // namespace olvo
