/*
 * Reads the DNS host name from Windows as UTF-16 and hands it to pc_name as UTF-8.
 */
#include <windows.h>

#include <array>
#include <string_view>

#include "shared/pc_name.h"
#include "shared/text.h"

namespace olvo {

std::string this_pc_name() {
  std::array<wchar_t, 256> buffer{};
  DWORD size = static_cast<DWORD>(buffer.size());
  // A failed call may leave the required length in size, beyond the buffer; zero yields an empty
  // name and thus the fallback.
  if (!GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size)) size = 0;
  return pc_name(to_utf8(std::wstring_view(buffer.data(), size)));
}

}  // namespace olvo
