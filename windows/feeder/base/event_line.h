#pragma once
// Event lines for olvo-helper: with "--events" every event is one line on standard output, "@olvo " and one
// JSON object whose first member is "event", written in one piece (shared/feeder_events.h has the format).
#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/base/output_sink.h"
#include "shared/feeder_events.h"
#include "shared/wire/wire_media.h"

namespace olvo::feeder {

// The lines' format, the events and their fields are the shared protocol's; the feeder writes them.
using events::Event;
using events::event_line;
using events::EventField;
using events::json_bool;
using events::json_double;
using events::json_quote;
using events::json_uint;
using events::kJsonNull;

// The events switch and where its lines go.
class EventLines {
 public:
  explicit EventLines(OutputSink& out) : out_(&out) {}
  void enable() { enabled_.store(true); }
  bool enabled() const { return enabled_.load(); }
  // One write of the whole line; nothing while the switch is off. A failed write goes unnoticed.
  void emit(std::string_view name, std::span<const EventField> fields);
  void emit(const Event& event);

 private:
  OutputSink* out_;
  std::atomic<bool> enabled_{false};
};

// The process's event lines on standard output; the switch is off until "--events" turns it on for good.
void enable_events();
bool events_enabled();
void emit_event(std::string_view name, std::span<const EventField> fields = {});
void emit_event(std::string_view name, std::initializer_list<EventField> fields);
void emit_event(const Event& event);

// A text from outside (phone, network, driver) with its control characters replaced first (see printable), so
// that not even its decoded value can carry a line break into the helper's log or window.
std::string json_quote_outside(std::string_view utf8);
std::string json_quote_outside(std::wstring_view utf16);
// {"current":N,"options":[a,b,...]}: one choice setting of the "settings" event.
template <std::unsigned_integral T>
std::string json_choice(std::uint64_t current, std::span<const T> options) {
  return events::json_choice(events::Choice{current, {options.begin(), options.end()}});
}
// The "settings" event: "camera", "capture" and "orientation", each the choice entry of that setting or null
// (entries of another kind or id are not reported).
events::Settings settings_event(const v1::Settings& settings);
// Its three fields, written.
std::vector<EventField> settings_fields(const v1::Settings& settings);

}  // namespace olvo::feeder
