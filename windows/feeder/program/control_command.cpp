#include "feeder/program/control_command.h"

namespace olvo::feeder {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more digits and nothing else, any leading zeros, 1..65535.
std::optional<std::uint16_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
  if (line == "preview 1" || line == "preview 0") return PreviewCommand{line.back() == '1'};
  if (line == "quit") return QuitCommand{};
  constexpr std::string_view kUnpaired = "quit unpaired ";
  if (line.starts_with(kUnpaired)) {
    const std::string_view digits = line.substr(kUnpaired.size());
    if (digits.size() != 64) return std::nullopt;
    QuitCommand quit;
    quit.has_pin = true;
    for (std::size_t i = 0; i < quit.pin.size(); ++i) {
      const int high = hex_digit(digits[i * 2]);
      const int low = hex_digit(digits[i * 2 + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      quit.pin[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return quit;
  }
  constexpr std::string_view kSet = "set ";
  if (line.size() > kSet.size() && line.starts_with(kSet)) {
    const std::string_view rest = line.substr(kSet.size());
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto id = parse_number(rest.substr(0, blank));
    const auto option = parse_number(rest.substr(blank + 1));
    if (!id || !option) return std::nullopt;
    return SetCommand{*id, *option};
  }
  return std::nullopt;
}

void CommandLines::feed(std::string_view bytes, const std::function<void(const Command&)>& run) {
  for (const char c : bytes) {
    if (c == '\n') {
      if (!overflow_) {
        if (auto command = parse_command(line_)) run(*command);
      }
      line_.clear();
      overflow_ = false;
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    } else {
      overflow_ = true;
    }
  }
}

void SettingQueue::push(SetCommand command) {
  MutexLock lock(mutex_);
  if (size_ == kCapacity) return;
  entries_[(head_ + size_) % kCapacity] =
      static_cast<std::uint32_t>(command.setting_id) << 16 | static_cast<std::uint32_t>(command.option);
  ++size_;
}

std::optional<SetCommand> SettingQueue::pop() {
  MutexLock lock(mutex_);
  if (size_ == 0) return std::nullopt;
  const std::uint32_t entry = entries_[head_];
  head_ = (head_ + 1) % kCapacity;
  --size_;
  return SetCommand{static_cast<std::uint16_t>(entry >> 16), static_cast<std::uint16_t>(entry & 0xFFFF)};
}

void CommandState::request_quit(const QuitCommand& command) {
  MutexLock lock(quit_mutex_);
  quit_ = true;
  last_quit_ = command;
}

bool CommandState::quit_requested() {
  MutexLock lock(quit_mutex_);
  return quit_;
}

QuitCommand CommandState::quit_request() {
  MutexLock lock(quit_mutex_);
  return last_quit_;
}

void CommandState::carry_out(const Command& command) {
  if (const auto* set = std::get_if<SetCommand>(&command)) {
    settings_.push(*set);
  } else if (const auto* preview = std::get_if<PreviewCommand>(&command)) {
    set_preview_wanted(preview->on);
  } else {
    request_quit(std::get<QuitCommand>(command));
  }
}

CommandState& command_state() {
  // Never destroyed: the detached stdin thread may still push while the process exits.
  static auto* state = new CommandState;
  return *state;
}

SettingQueue& pending_settings() {
  return command_state().settings();
}

void set_preview_wanted(bool on) {
  command_state().set_preview_wanted(on);
}
bool preview_wanted() {
  return command_state().preview_wanted();
}
void push_setting(SetCommand command) {
  pending_settings().push(command);
}
std::optional<SetCommand> pop_setting() {
  return pending_settings().pop();
}
void request_quit(const QuitCommand& command) {
  command_state().request_quit(command);
}
bool quit_requested() {
  return command_state().quit_requested();
}
QuitCommand quit_request() {
  return command_state().quit_request();
}

}  // namespace olvo::feeder
