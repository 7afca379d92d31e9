#pragma once

// The platform-free half of the feeder child: its command line, the cutting of its output into lines and the
// queue of lines between the output reader thread and the UI thread. The process itself is FeederProcess
// (feeder_process_win.h).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "shared/thread_annotations.h"

namespace olvo::helper {

// Bounds that keep a feeder flooding its output from growing the helper: longer lines are cut, the oldest
// queued lines are dropped.
inline constexpr std::size_t kFeederLineBytes = 8192;
inline constexpr std::size_t kFeederQueuedLines = 1000;

// The quoted program path, the mode ("--tls" or "--pair") and " --events".
std::wstring feeder_command_line(std::wstring_view program, std::wstring_view mode);

// Cuts output bytes into lines at line feeds, however the bytes were split into reads. A line loses one
// trailing carriage return and is cut to its first kFeederLineBytes bytes; the rest of it up to its line feed
// is dropped.
class FeederLineSplitter {
 public:
  // Calls on_line(std::string_view) for every line that the bytes end.
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    for (const char byte : bytes) {
      if (byte == '\n') {
        emit(on_line);
      } else if (line_.size() < kFeederLineBytes) {
        line_.push_back(byte);
      }
    }
  }

  // At the end of the output: an unterminated last line, if any bytes are left, is a line too.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!line_.empty()) emit(on_line);
  }

 private:
  template <typename OnLine>
  void emit(OnLine& on_line) {
    std::string_view line(line_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    line_.clear();
  }

  std::string line_;
};

// What the UI thread takes: the lines in arrival order and, once the reader has seen the end, the exit code.
struct FeederOutput {
  std::vector<std::wstring> lines;
  std::uint32_t exit_code = 0;
  bool exited = false;
};

// The lines not yet taken, oldest first, at most kFeederQueuedLines, and the end; safe between two threads.
class FeederOutputQueue {
 public:
  // Converts the UTF-8 line (ill-formed bytes become replacement characters) and queues it, dropping the
  // oldest line when the queue is full. True when the queue was empty before: only then must the reader
  // tell the UI thread, which takes every queued line at once. One message per line would let a feeder that
  // floods its output fill the thread's message queue and hold up everything else posted to the window.
  bool push_line(std::string_view utf8);
  void set_exited(std::uint32_t exit_code);
  // Moves every queued line out; the end comes with the lines that arrived before it.
  FeederOutput take();

 private:
  Mutex mutex_;
  std::deque<std::wstring> lines_ OLVO_GUARDED_BY(mutex_);
  std::uint32_t exit_code_ OLVO_GUARDED_BY(mutex_) = 0;
  bool exited_ OLVO_GUARDED_BY(mutex_) = false;
};

}  // namespace olvo::helper
