#include "feeder/waiting/waiting_strings.h"

#include <windows.h>

namespace olvo::feeder {

std::wstring load_string(std::uint32_t id) {
  // With a zero buffer length LoadStringW hands out a read-only pointer into the resource itself; the text is
  // not terminated there, the returned length bounds it.
  const wchar_t* text = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  return std::wstring(text, static_cast<std::size_t>(length));
}

}  // namespace olvo::feeder
