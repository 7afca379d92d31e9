#include "shared/rotating_log.h"

#include <fmt/xchar.h>

#include <utility>

#include "shared/text.h"

namespace olvo {

std::wstring log_time_prefix(const LocalTime& time) {
  return fmt::format(L"{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} ", time.year, time.month, time.day,
                     time.hour, time.minute, time.second, time.milliseconds);
}

std::wstring rotated_log_path(std::wstring_view path) {
  if (path.size() >= 4) path.remove_suffix(4);
  return std::wstring(path) + L".1.log";
}

RotatingLog::RotatingLog(LogSettings settings, std::unique_ptr<LogFile> file, LocalClock* clock)
    : settings_(std::move(settings)), file_(std::move(file)), clock_(clock) {
  if (settings_.writers == LogWriters::this_process) reopen();
}

RotatingLog::~RotatingLog() {
  if (open_) file_->close();
}

bool RotatingLog::enabled() const {
  return file_ != nullptr && clock_ != nullptr && !settings_.path.empty() && !settings_.rotated_path.empty();
}

std::wstring RotatingLog::line(std::wstring_view text) const {
  std::wstring result = clock_ != nullptr ? log_time_prefix(clock_->local_time()) : std::wstring();
  result += text;
  result += settings_.line_end;
  return result;
}

void RotatingLog::write(std::wstring_view text) {
  append(to_utf8(line(text)));
}

void RotatingLog::reopen() {
  const MutexLock hold(lock_);
  reopen_locked();
}

void RotatingLog::reopen_locked() {
  if (!enabled()) return;
  if (open_) file_->close();
  open_ = false;
  if (const auto existing = file_->open(settings_.path)) {
    open_ = true;
    size_ = *existing;
  }
}

void RotatingLog::append(std::string_view bytes) {
  if (!enabled() || bytes.size() > 0xFFFFFFFFu) return;
  const MutexLock hold(lock_);
  const bool per_line = settings_.writers == LogWriters::many_processes;
  if (per_line) reopen_locked();
  if (!open_) return;
  if (size_ >= settings_.rotate_at) {
    open_ = false;
    // A failed move leaves the big file: the reopen reads its size again, so the next line tries once more.
    file_->move_aside(settings_.rotated_path);
    reopen_locked();
    if (!open_) return;
  }
  file_->append(bytes);
  size_ += bytes.size();
  if (per_line) {
    file_->close();
    open_ = false;
  }
}

bool RotatingLog::is_open() const {
  const MutexLock hold(lock_);
  return open_;
}

std::uint64_t RotatingLog::size() const {
  const MutexLock hold(lock_);
  return size_;
}

}  // namespace olvo
