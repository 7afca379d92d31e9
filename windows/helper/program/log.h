#pragma once

// olvo::helper::Log: the helper's log file, "helper.log" in "\Olvo\logs" under the user's local application
// data folder: one timestamped UTF-8 line per entry, rotated to "helper.1.log" once it has grown beyond 5
// MiB. Only one helper runs per user session and it logs from its UI thread, so the file stays open,
// deny-write, from the start to the end (olvo::RotatingLog's this_process writers). The folder is found and
// made in log_win.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shared/rotating_log.h"

namespace olvo::helper {

// A file larger than this is rotated before the next line; a file of exactly this size is not.
inline constexpr std::int64_t kLogRotateAbove = 0x500000;

// The helper's log at `path`: rotated to rotated_log_path(path), line feeds, kept open.
LogSettings helper_log_settings(std::wstring path);

class Log {
 public:
  // The user's log (Windows only).
  Log();
  // The same under another folder in place of the local application data folder, which it creates as needed;
  // an empty folder means no log (Windows only).
  explicit Log(std::wstring_view local_app_data);
  // The log at `path` over the given file operations and clock; an empty path or no file means no log.
  Log(std::wstring path, std::unique_ptr<LogFile> file, LocalClock* clock);

  void write(std::wstring_view text) { log_.write(text); }
  void reopen() { log_.reopen(); }

  const std::wstring& path() const { return log_.path(); }
  bool is_open() const { return log_.is_open(); }
  std::int64_t size() const { return static_cast<std::int64_t>(log_.size()); }

 private:
  RotatingLog log_;
};

}  // namespace olvo::helper
