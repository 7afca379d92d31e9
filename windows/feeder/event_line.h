#pragma once
// Event lines for olvo-helper: with "--events" every event is one line on standard output, "@olvo " and one
// JSON object whose first member is "event", written in one piece. The object is built by hand, not by a JSON
// library, because the helper and its log rely on these exact bytes (no blanks, \u00XX escapes only).
#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/output_sink.h"
#include "shared/wire_media.h"

namespace olvo::feeder {

struct EventField {
  std::string_view key;  // a constant ASCII text
  std::string value;     // ready JSON text
};

// The line for one event, line feed included.
std::string event_line(std::string_view name, std::span<const EventField> fields);

// The events switch and where its lines go.
class EventLines {
 public:
  explicit EventLines(OutputSink& out) : out_(&out) {}
  void enable() { enabled_.store(true); }
  bool enabled() const { return enabled_.load(); }
  // One write of the whole line; nothing while the switch is off. A failed write goes unnoticed.
  void emit(std::string_view name, std::span<const EventField> fields);

 private:
  OutputSink* out_;
  std::atomic<bool> enabled_{false};
};

// The process's event lines on standard output; the switch is off until "--events" turns it on for good.
void enable_events();
bool events_enabled();
void emit_event(std::string_view name, std::span<const EventField> fields = {});
void emit_event(std::string_view name, std::initializer_list<EventField> fields);

// Value texts. Quoting escapes the double quote and the backslash, writes every byte below 0x20 as \u00XX and
// copies all other bytes, so UTF-8 passes through unchanged.
std::string json_quote(std::string_view utf8);
// A text of the PC, converted to UTF-8 first (a failed conversion counts as empty).
std::string json_quote(std::wstring_view utf16);
// A text from outside (phone, network, driver) with its control characters replaced first (see printable), so
// that not even its decoded value can carry a line break into the helper's log or window.
std::string json_quote_outside(std::string_view utf8);
std::string json_quote_outside(std::wstring_view utf16);
std::string json_bool(bool value);
// "%.2f" with a decimal point; a value that is not finite gives "0".
std::string json_double(double value);
std::string json_uint(std::uint64_t value);
// {"current":N,"options":[a,b,...]}: one choice setting of the "settings" event.
template <std::unsigned_integral T>
std::string json_choice(std::uint64_t current, std::span<const T> options) {
  std::string text = "{\"current\":" + json_uint(current) + ",\"options\":[";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) text += ',';
    text += json_uint(options[i]);
  }
  return text + "]}";
}
inline constexpr std::string_view kJsonNull = "null";

// The three fields of the "settings" event: "camera", "capture" and "orientation", each the choice entry of
// that setting or null (entries of another kind or id are not reported).
std::vector<EventField> settings_fields(const v1::Settings& settings);

}  // namespace olvo::feeder
