#include <windows.h>

#include "shared/text.h"
#include "vcam/camera_log.h"

namespace olvo::vcam {

namespace {

constexpr DWORD kPathChars = 260;

// The host program's file name, read once per process.
const std::wstring& process_name() {
  static const std::wstring name = [] {
    wchar_t path[kPathChars] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, kPathChars);
    if (n == 0) return std::wstring();
    return std::wstring(file_name_of(std::wstring_view(path, n < kPathChars ? n : kPathChars - 1)));
  }();
  return name;
}

// The machine-wide file, its paths expanded once per process at the first line.
RotatingLog& machine_log() {
  static RotatingLog log(
      camera_log_settings(expand_path(kLogPathTemplate), expand_path(kRotatedLogPathTemplate)),
      make_log_file(LogWriters::many_processes), &system_local_clock());
  return log;
}

}  // namespace

std::wstring expand_path(const wchar_t* path_template) noexcept {
  try {
    wchar_t buffer[kPathChars] = {};
    const DWORD n = ExpandEnvironmentStringsW(path_template, buffer, kPathChars);
    // n counts the terminating null: a path of more than 259 characters does not fit.
    if (n == 0 || n > kPathChars) return {};
    return std::wstring(buffer);
  } catch (...) {
    return {};
  }
}

void write_log_line(std::wstring_view message) noexcept {
  try {
    RotatingLog& log = machine_log();
    const std::wstring line = log.line(log_entry(GetCurrentProcessId(), process_name(), message));
    OutputDebugStringW(line.c_str());
    const std::string bytes = to_utf8(line);
    if (!bytes.empty()) log.append(bytes);
  } catch (...) {
  }
}

}  // namespace olvo::vcam
