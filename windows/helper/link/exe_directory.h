#pragma once

// olvo::exe_directory: the folder of the running program's file, where olvo-helper, olvo-feeder and olvo-app
// find each other.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace olvo {

// The folder without a trailing backslash; empty when the module path cannot be read (Windows only).
std::wstring exe_directory();

// Reads a path through `read`, which has GetModuleFileNameW's contract (fills at most `size` characters and
// returns the length, or `size` itself when the path was cut, or 0 on failure): starts with 260 characters
// and doubles the buffer until the path fits. Empty on failure.
std::wstring read_growing_path(const std::function<std::uint32_t(wchar_t* buffer, std::uint32_t size)>& read);

// The path before its last backslash; a path without a backslash whole.
std::wstring_view directory_of(std::wstring_view path);

}  // namespace olvo
