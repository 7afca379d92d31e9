/*
 * Turns a path into rotation settings and builds the shared log from them.
 */
#include "helper/program/log.h"

#include <utility>

namespace olvo::helper {

LogSettings helper_log_settings(std::wstring path) {
  // Must run before path is moved from below.
  std::wstring rotated = path.empty() ? std::wstring() : rotated_log_path(path);
  // The limit is exclusive but rotate_at is inclusive, so 0x500000 becomes 0x500001.
  return {std::move(path), std::move(rotated), static_cast<std::uint64_t>(kLogRotateAbove) + 1, L"\n",
          LogWriters::this_process};
}

Log::Log(std::wstring path, std::unique_ptr<LogFile> file, LocalClock* clock)
    : log_(helper_log_settings(std::move(path)), std::move(file), clock) {}

}  // namespace olvo::helper
