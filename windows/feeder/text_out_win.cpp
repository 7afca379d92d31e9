/*
 * Measures the UTF-8 length with one WideCharToMultiByte call and fills a string of that size with
 * a second.
 */
#include "feeder/text_out.h"

#include <windows.h>

namespace olvo::feeder {

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The explicit length means no terminator is needed or counted.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                      nullptr);
  return out;
}

}  // namespace olvo::feeder
