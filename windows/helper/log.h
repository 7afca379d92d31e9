#pragma once

// olvo::helper::Log: the helper's log file, one timestamped UTF-8 line per entry, rotated once when it grows
// beyond 5 MiB. The file operations and the clock are a seam: LogSystem; the Windows adapter (log_win.cpp)
// opens the file deny-write under the user's local application data folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace olvo::helper {

struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// "YYYY-MM-DD hh:mm:ss.mmm " (24 characters for four-digit years), the prefix of every line.
std::string log_line_prefix(const LocalTime& time);

// The path with its last four characters (".log") replaced by ".1.log"; a path shorter than four characters
// keeps all of them.
std::wstring rotated_log_path(std::wstring_view path);

// A file larger than this is rotated before the next line; a file of exactly this size is not.
inline constexpr std::int64_t kLogRotateAbove = 0x500000;

// The log's platform: one file open for appending at a time, the rename and the local time.
class LogSystem {
 public:
  virtual ~LogSystem() = default;
  // Opens the file for appending (creating it) and returns its size as it was; nullopt when it cannot be
  // opened.
  virtual std::optional<std::int64_t> open(const std::wstring& path) = 0;
  // Closes the open file; nothing when none is open.
  virtual void close() = 0;
  // Writes the bytes to the open file and flushes; errors are not reported.
  virtual void append(std::string_view bytes) = 0;
  // Renames, replacing an existing target; false when it failed.
  virtual bool move_replacing(const std::wstring& from, const std::wstring& to) = 0;
  virtual LocalTime local_time() = 0;
};

class Log {
 public:
  // The user's log: "helper.log" in "\Olvo\logs" under the local application data folder (Windows only).
  Log();
  // The same under another folder in place of the local application data folder, which it creates as needed;
  // an empty folder means no log (Windows only).
  explicit Log(std::wstring_view local_app_data);
  // The log at `path` on the given platform; an empty path or no platform means no log.
  Log(std::wstring path, std::unique_ptr<LogSystem> system);
  ~Log();

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void write(std::wstring_view text);
  void reopen();

  const std::wstring& path() const { return path_; }
  bool is_open() const { return open_; }
  std::int64_t size() const { return size_; }

 private:
  std::wstring path_;
  std::unique_ptr<LogSystem> system_;
  bool open_ = false;
  std::int64_t size_ = 0;
};

}  // namespace olvo::helper
