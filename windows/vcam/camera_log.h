#pragma once

// The camera library's one log. It runs inside the Camera Frame Server, so its file is the only trace of what
// the camera did: every line goes to the debugger output and is appended to a machine-wide file. Logging
// never throws and never fails its caller.

#include <fmt/xchar.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shared/rotating_log.h"

namespace olvo::vcam {

inline constexpr wchar_t kLogPathTemplate[] = L"%ProgramData%\\Olvo\\logs\\vcam.log";
inline constexpr wchar_t kRotatedLogPathTemplate[] = L"%ProgramData%\\Olvo\\logs\\vcam.1.log";

// Where a component's lines go: the camera log in the library, a recorder in tests.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(std::wstring_view message) noexcept = 0;
};

// The process's camera log (write_log_line).
LogSink& camera_log() noexcept;

// The machine-wide log: rotated at 5 MiB into the given rotated path, CR LF line ends, and written by every
// process that hosts the library, so each line opens the file anew (olvo::RotatingLog's many_processes).
LogSettings camera_log_settings(std::wstring log_path, std::wstring rotated_path);

// What follows the time on a line: "[pid name] message", so that a line reads
// "2026-12-21 14:10:14.123 [pid name] message\r\n".
std::wstring log_entry(std::uint32_t process_id, std::wstring_view process_name, std::wstring_view message);

// The file name of a module path: the text after the last backslash or slash, the whole text without either.
std::wstring_view file_name_of(std::wstring_view path);

// "0x8000FFFF": eight upper-case hex digits of an HRESULT.
std::wstring hresult_text(std::int32_t hr);

// Builds the line and sends it to the debugger output and the log file.
void write_log_line(std::wstring_view message) noexcept;

// %Name% references expanded; empty when the expansion fails or does not fit 259 characters.
std::wstring expand_path(const wchar_t* path_template) noexcept;

template <typename... Args>
void log(LogSink& sink, fmt::wformat_string<Args...> format, Args&&... args) noexcept {
  try {
    sink.write(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // A log call never fails its caller, not even when formatting runs out of memory.
  }
}

template <typename... Args>
void log(fmt::wformat_string<Args...> format, Args&&... args) noexcept {
  log(camera_log(), format, std::forward<Args>(args)...);
}

}  // namespace olvo::vcam
