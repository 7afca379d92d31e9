#include <cstdio>

#include "vcam/camera_log.h"

// The host build has no debugger output and no machine-wide log folder: lines go to stderr, and the path
// expansion gives nothing.
namespace olvo::vcam {

void write_log_line(std::wstring_view message) noexcept {
  try {
    std::string narrow;
    for (const wchar_t c : message) narrow.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    std::fprintf(stderr, "vcam: %s\n", narrow.c_str());
  } catch (...) {
  }
}

std::wstring expand_path(const wchar_t*) noexcept {
  return {};
}

}  // namespace olvo::vcam
