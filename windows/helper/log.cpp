#include "helper/log.h"

#include <fmt/format.h>

#include <utility>

#include "shared/text.h"

namespace olvo::helper {

std::string log_line_prefix(const LocalTime& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} ", time.year, time.month, time.day, time.hour,
                     time.minute, time.second, time.milliseconds);
}

std::wstring rotated_log_path(std::wstring_view path) {
  if (path.size() >= 4) path.remove_suffix(4);
  return std::wstring(path) + L".1.log";
}

Log::Log(std::wstring path, std::unique_ptr<LogSystem> system)
    : path_(std::move(path)), system_(std::move(system)) {
  reopen();
}

Log::~Log() {
  if (open_) system_->close();
}

void Log::reopen() {
  if (!system_) return;
  if (open_) system_->close();
  open_ = false;
  if (path_.empty()) return;
  if (const auto existing = system_->open(path_)) {
    open_ = true;
    size_ = *existing;
  }
}

void Log::write(std::wstring_view text) {
  if (!open_) return;
  if (size_ > kLogRotateAbove) {
    system_->close();
    open_ = false;
    // A failed rename leaves the big file: the reopen reads its size again, so the next line tries once more.
    system_->move_replacing(path_, rotated_log_path(path_));
    reopen();
    if (!open_) return;
  }
  std::string line = log_line_prefix(system_->local_time());
  line += to_utf8(text);
  line += '\n';
  system_->append(line);
  size_ += static_cast<std::int64_t>(line.size());
}

}  // namespace olvo::helper
