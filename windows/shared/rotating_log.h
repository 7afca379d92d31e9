#pragma once

// olvo::RotatingLog: a log file of timestamped UTF-8 lines, moved aside once when it has grown to its limit,
// so that at most two files exist: the log and its previous part. The helper's log and the camera library's
// log are two settings of it. Its file operations (LogFile) and the local time (LocalClock) are seams; the
// Windows adapters are in rotating_log_win.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/thread_annotations.h"

namespace olvo {

struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// "YYYY-MM-DD hh:mm:ss.mmm " (24 characters for four-digit years), the start of every line of every log.
std::wstring log_time_prefix(const LocalTime& time);

// The path with its last four characters (".log") replaced by ".1.log"; a path shorter than four characters
// keeps all of them.
std::wstring rotated_log_path(std::wstring_view path);

// The local wall-clock time that stamps each line.
class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual LocalTime local_time() = 0;
};

// The system's local time (GetLocalTime; windows build).
LocalClock& system_local_clock();

// The file operations of one log: at most one file is open at a time, and no call reports why it failed.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Opens the file for appending, creating it, and returns its size at that moment; nullopt when it cannot be
  // opened.
  virtual std::optional<std::uint64_t> open(const std::wstring& path) = 0;
  // Moves the open file to `to`, replacing a file of that name, and closes it whether or not that worked;
  // false when the move failed (the file then keeps its name and size).
  virtual bool move_aside(const std::wstring& to) = 0;
  // Appends the bytes to the open file and makes them visible to readers at once.
  virtual void append(std::string_view bytes) = 0;
  // Closes the open file; nothing when none is open.
  virtual void close() = 0;
};

// Who else writes the log's file, which decides how the log holds it.
enum class LogWriters {
  // This process alone (its file adapter keeps others from writing): the file stays open from the first open
  // on and the log counts its size. A first open that fails leaves the log off for good.
  this_process,
  // Any number of processes at once: each line opens the file, reads its size, appends and closes it again,
  // so that every writer sees what the others wrote and a missing file is tried again at the next line.
  many_processes,
};

struct LogSettings {
  std::wstring path;          // the log; empty: no log
  std::wstring rotated_path;  // where a full log is moved; empty: no log
  // A file of at least this many bytes is moved aside before the next line, which then begins a new file.
  std::uint64_t rotate_at = 0;
  std::wstring_view line_end = L"\n";
  LogWriters writers = LogWriters::this_process;
};

// The windows build's file adapters. this_process: opened for appending with deny-write sharing (others may
// read but not write), closed before it is renamed. many_processes: opened with read, write and delete
// sharing and renamed through the open handle, so that no other writer slips in between the size check and
// the rename.
std::unique_ptr<LogFile> make_log_file(LogWriters writers);

// Safe to use from several threads: one lock serialises the file work, and nothing else is locked under it.
class RotatingLog {
 public:
  // No file or no clock means no log (line() then has no time).
  RotatingLog(LogSettings settings, std::unique_ptr<LogFile> file, LocalClock* clock);
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // One entry's line: the local time, the text and the line end.
  std::wstring line(std::wstring_view text) const;
  // Writes one entry: line(text) in UTF-8.
  void write(std::wstring_view text);
  // Appends one line's bytes, first moving the file aside when it has reached the limit. Lines of 4 GiB or
  // more are dropped: a Windows write takes a 32-bit count.
  void append(std::string_view bytes);
  // Closes the file and opens it again (this_process).
  void reopen();

  const std::wstring& path() const { return settings_.path; }
  bool is_open() const;
  // The file's size as the log last counted it.
  std::uint64_t size() const;

 private:
  bool enabled() const;
  void reopen_locked() OLVO_REQUIRES(lock_);

  LogSettings settings_;
  std::unique_ptr<LogFile> file_ OLVO_PT_GUARDED_BY(lock_);
  LocalClock* clock_;
  mutable Mutex lock_;
  bool open_ OLVO_GUARDED_BY(lock_) = false;
  std::uint64_t size_ OLVO_GUARDED_BY(lock_) = 0;
};

}  // namespace olvo
