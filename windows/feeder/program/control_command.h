#pragma once
// Control commands from olvo-helper, one per line on standard input: "preview 1", "preview 0", "quit",
// "quit unpaired <64 hex digits>" and "set <setting> <option>". The stdin thread parses them and hands them
// to the main and decode threads through the process-wide command state below.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shared/pairing/key_pin.h"
#include "shared/thread_annotations.h"

namespace olvo::feeder {

struct SetCommand {
  std::uint16_t setting_id = 0;  // 1..65535
  std::uint16_t option = 0;      // 1..65535
  friend bool operator==(const SetCommand&, const SetCommand&) = default;
};

struct PreviewCommand {
  bool on = false;
};

struct QuitCommand {
  KeyPin pin{};
  bool has_pin = false;
};

using Command = std::variant<SetCommand, PreviewCommand, QuitCommand>;

// One line without its line feed; exact bytes, no trimming. Nothing for anything else.
std::optional<Command> parse_command(std::string_view line);

// Cuts the byte stream into lines. Lines longer than kMaxLine bytes are ignored whole; a carriage return is
// an ordinary byte.
class CommandLines {
 public:
  static constexpr std::size_t kMaxLine = 96;
  void feed(std::string_view bytes, const std::function<void(const Command&)>& run);

 private:
  std::string line_;
  bool overflow_ = false;
};

// The set queue: at most 16 pending settings, oldest first; a further one is dropped.
class SettingQueue {
 public:
  static constexpr std::size_t kCapacity = 16;
  void push(SetCommand command);
  std::optional<SetCommand> pop();

 private:
  Mutex mutex_;
  // Setting id in the high half, option in the low half.
  std::array<std::uint32_t, kCapacity> entries_ OLVO_GUARDED_BY(mutex_){};
  std::size_t head_ OLVO_GUARDED_BY(mutex_) = 0;
  std::size_t size_ OLVO_GUARDED_BY(mutex_) = 0;
};

// What the commands change. The process-wide one is reached by a detached thread and is never destroyed.
class CommandState {
 public:
  void set_preview_wanted(bool on) { preview_.store(on); }
  bool preview_wanted() const { return preview_.load(); }
  SettingQueue& settings() { return settings_; }
  void request_quit(const QuitCommand& command);
  bool quit_requested();
  QuitCommand quit_request();
  void carry_out(const Command& command);

 private:
  std::atomic<bool> preview_{false};
  SettingQueue settings_;
  Mutex quit_mutex_;
  bool quit_ OLVO_GUARDED_BY(quit_mutex_) = false;
  QuitCommand last_quit_ OLVO_GUARDED_BY(quit_mutex_);
};

CommandState& command_state();
SettingQueue& pending_settings();

void set_preview_wanted(bool on);
bool preview_wanted();
void push_setting(SetCommand command);
std::optional<SetCommand> pop_setting();
void request_quit(const QuitCommand& command);
bool quit_requested();
QuitCommand quit_request();

// Windows: starts the detached stdin thread when standard input is a pipe (a console or a file gets none).
void start_command_reader();

}  // namespace olvo::feeder
