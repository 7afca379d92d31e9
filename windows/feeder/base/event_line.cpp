#include "feeder/base/event_line.h"

#include <cstdio>
#include <iterator>

#include "shared/text.h"

namespace olvo::feeder {
namespace {

EventLines& process_events() {
  // Never destroyed: the line sink outlives every thread.
  static auto* events = new EventLines(standard_output());
  return *events;
}

}  // namespace

void EventLines::emit(std::string_view name, std::span<const EventField> fields) {
  if (!enabled_) return;
  out_->write(event_line(name, fields));
}

void EventLines::emit(const Event& event) {
  if (!enabled_) return;
  out_->write(event_line(event));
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

void emit_event(const Event& event) {
  process_events().emit(event);
}

std::string json_quote_outside(std::string_view utf8) {
  return json_quote(printable(utf8));
}
std::string json_quote_outside(std::wstring_view utf16) {
  return json_quote(printable(utf16));
}

events::Settings settings_event(const v1::Settings& settings) {
  events::Settings event;
  std::optional<events::Choice>* by_id[] = {&event.camera, &event.capture, &event.orientation};
  for (const auto& entry : settings.entries) {
    const auto* choice = std::get_if<v1::SettingChoice>(&entry.value);
    if (choice == nullptr || entry.id < 1 || entry.id > std::size(by_id)) continue;
    *by_id[entry.id - 1] = events::Choice{choice->current, {choice->options.begin(), choice->options.end()}};
  }
  return event;
}

std::vector<EventField> settings_fields(const v1::Settings& settings) {
  return events::event_fields(settings_event(settings));
}

}  // namespace olvo::feeder
