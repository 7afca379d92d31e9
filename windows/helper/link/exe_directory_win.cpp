/*
 * Reads the executable's own path (null module) and copies the folder out before that path dies.
 */
#include <windows.h>

#include "helper/link/exe_directory.h"

namespace olvo {

std::wstring exe_directory() {
  const std::wstring path = read_growing_path(
      [](wchar_t* buffer, std::uint32_t size) { return GetModuleFileNameW(nullptr, buffer, size); });
  return std::wstring(directory_of(path));
}

}  // namespace olvo
