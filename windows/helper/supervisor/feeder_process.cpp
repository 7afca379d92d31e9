/*
 * Builds the feeder's command line and hands its output from one thread to another under a single
 * mutex. push_line and set_exited fill the queue; take moves the lines out but leaves the exit
 * state, so later takes report it again.
 */
#include "helper/supervisor/feeder_process.h"

#include <iterator>
#include <utility>

#include "shared/text.h"

namespace olvo::helper {

std::wstring feeder_command_line(std::wstring_view program, std::wstring_view mode) {
  std::wstring line = L"\"";
  line += program;
  line += L"\" ";
  line += mode;
  line += L" --events";
  return line;
}

bool FeederOutputQueue::push_line(std::string_view utf8) {
  // Converted before locking, so a take on the other thread does not wait for it.
  std::wstring line = to_utf16(utf8);
  const MutexLock lock(mutex_);
  const bool was_empty = lines_.empty();
  if (lines_.size() >= kFeederQueuedLines) lines_.pop_front();
  lines_.push_back(std::move(line));
  return was_empty;
}

void FeederOutputQueue::set_exited(std::uint32_t exit_code) {
  const MutexLock lock(mutex_);
  exit_code_ = exit_code;
  exited_ = true;
}

FeederOutput FeederOutputQueue::take() {
  FeederOutput output;
  const MutexLock lock(mutex_);
  output.lines.assign(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  output.exit_code = exit_code_;
  output.exited = exited_;
  return output;
}

}  // namespace olvo::helper
