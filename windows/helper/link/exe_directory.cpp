#include "helper/link/exe_directory.h"

#include <vector>

namespace olvo {

std::wstring read_growing_path(const std::function<std::uint32_t(wchar_t*, std::uint32_t)>& read) {
  // Windows paths end at 32767 characters; the bound only keeps a misbehaving reader from growing forever.
  constexpr std::uint32_t kLargest = 1u << 16;
  for (std::uint32_t size = 260; size <= kLargest; size *= 2) {
    std::vector<wchar_t> buffer(size);
    const std::uint32_t length = read(buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::wstring(buffer.data(), length);
  }
  return {};
}

std::wstring_view directory_of(std::wstring_view path) {
  const auto slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? path : path.substr(0, slash);
}

}  // namespace olvo
