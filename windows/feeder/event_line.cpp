#include "feeder/event_line.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "shared/text.h"

namespace olvo::feeder {
namespace {

EventLines& process_events() {
  // Never destroyed: the line sink outlives every thread.
  static auto* events = new EventLines(standard_output());
  return *events;
}

}  // namespace

std::string event_line(std::string_view name, std::span<const EventField> fields) {
  std::string line = "@olvo {\"event\":";
  line += json_quote(name);
  for (const auto& field : fields) {
    line += ',';
    line += json_quote(field.key);
    line += ':';
    line += field.value;
  }
  line += "}\n";
  return line;
}

void EventLines::emit(std::string_view name, std::span<const EventField> fields) {
  if (!enabled_) return;
  out_->write(event_line(name, fields));
}

void enable_events() {
  process_events().enable();
  // Console text that goes through the C runtime must not wait in a buffer behind the event lines.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool events_enabled() {
  return process_events().enabled();
}

void emit_event(std::string_view name, std::span<const EventField> fields) {
  process_events().emit(name, fields);
}

void emit_event(std::string_view name, std::initializer_list<EventField> fields) {
  process_events().emit(name, std::span<const EventField>(fields.begin(), fields.size()));
}

std::string json_quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string json_quote(std::wstring_view utf16) {
  return json_quote(to_utf8(utf16));
}

std::string json_quote_outside(std::string_view utf8) {
  return json_quote(printable(utf8));
}
std::string json_quote_outside(std::wstring_view utf16) {
  return json_quote(printable(utf16));
}

std::string json_bool(bool value) {
  return value ? "true" : "false";
}

std::string json_double(double value) {
  if (!std::isfinite(value)) return "0";
  // fmt formats independently of the C locale: the decimal separator is always a point.
  return fmt::format("{:.2f}", value);
}

std::string json_uint(std::uint64_t value) {
  return fmt::format("{}", value);
}

std::vector<EventField> settings_fields(const v1::Settings& settings) {
  std::vector<EventField> fields = {{"camera", std::string(kJsonNull)},
                                    {"capture", std::string(kJsonNull)},
                                    {"orientation", std::string(kJsonNull)}};
  for (const auto& entry : settings.entries) {
    const auto* choice = std::get_if<v1::SettingChoice>(&entry.value);
    if (choice == nullptr || entry.id < 1 || entry.id > fields.size()) continue;
    fields[entry.id - 1].value = json_choice<std::uint16_t>(choice->current, choice->options);
  }
  return fields;
}

}  // namespace olvo::feeder
