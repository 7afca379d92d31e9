/*
 * Drives one feeder at a time and turns its output lines into status, phone and settings data that
 * go out through two callbacks. A line travels from on_feeder_output through handle_output_line to
 * handle_event, which changes the shared status_, phone_ and settings_ and ends in notify_state.
 * start_feeder is the one place that launches a feeder; restarts, pairing and phone removal lead
 * there, and it picks the mode from status_.pairing_mode, so that flag must be right before the
 * call. A feeder that exits by itself arms the restart timer, while one ended through stop_with
 * does not.
 */
#include "helper/supervisor/feeder_supervisor.h"

#include <string>
#include <utility>
#include <variant>

#include "shared/feeder_events.h"
#include "shared/hex.h"
#include "shared/pairing/paired_phones.h"
#include "shared/pairing/pairing_code.h"
#include "shared/text.h"

namespace olvo::helper {

namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;
using json::JsonValueType;

constexpr std::wstring_view kEventPrefix = events::kEventPrefixWide;

// Merges one lambda per event type into a single visitor for std::visit. An event type without a
// matching lambda is a compile error, so a new event cannot be forgotten in handle_event.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::wstring_view kStartedTls = L"-- feeder started (--tls)";
constexpr std::wstring_view kStartedNoPhones =
    L"-- feeder started (--tls) with no paired phones: the camera says how to pair one";
constexpr std::wstring_view kStartedPair = L"-- feeder started (--pair)";
constexpr std::wstring_view kCouldNotStart = L"-- feeder could not start";
constexpr std::wstring_view kStopped = L"-- feeder stopped";
constexpr std::wstring_view kExitedWithCode = L"-- feeder exited with code ";
constexpr std::wstring_view kRemovedPhone = L"-- removed the phone with key pin ";

JsonValue string_value(std::wstring_view text) {
  return JsonValue::CreateStringValue(text);
}
JsonValue number_value(double n) {
  return JsonValue::CreateNumberValue(n);
}
JsonValue bool_value(bool b) {
  return JsonValue::CreateBooleanValue(b);
}

std::wstring app_event(std::wstring_view name, const JsonObject& data) {
  JsonObject event;
  event.SetNamedValue(L"event", string_value(name));
  event.SetNamedValue(L"data", data);
  return event.Stringify();
}

// A phone's STATUS byte as the state shows it: a value outside a byte counts as 0.
double status_byte(std::uint64_t value) {
  // 300 gives 0 here, where a plain cast to a byte would have given 44.
  return value <= 255 ? static_cast<double>(value) : 0;
}

// One choice setting as the state shows it: {"current":N,"options":[...]} or null.
JsonValue choice_value(const std::optional<events::Choice>& choice) {
  if (!choice) return JsonValue::CreateNullValue();
  JsonObject object;
  object.SetNamedValue(L"current", number_value(static_cast<double>(choice->current)));
  JsonArray options;
  for (const std::uint64_t option : choice->options) options.Append(number_value(static_cast<double>(option)));
  object.SetNamedValue(L"options", options);
  return object;
}

// The state's copies of the phone and settings objects go through their text, as the system's shared objects
// have to; for these values a copy of the text is the same object.
JsonValue copy_or_null(const std::optional<JsonObject>& object) {
  if (!object) return JsonValue::CreateNullValue();
  return JsonObject::Parse(object->Stringify());
}

}  // namespace

std::wstring json_string(const JsonObject& object, std::wstring_view name) {
  if (!object.HasKey(name)) return {};
  const JsonValue value = object.GetNamedValue(name);
  return value.ValueType() == JsonValueType::String ? value.GetString() : std::wstring();
}

double json_number(const JsonObject& object, std::wstring_view name) {
  if (!object.HasKey(name)) return 0;
  const JsonValue value = object.GetNamedValue(name);
  return value.ValueType() == JsonValueType::Number ? value.GetNumber() : 0;
}

bool json_bool(const JsonObject& object, std::wstring_view name) {
  if (!object.HasKey(name)) return false;
  const JsonValue value = object.GetNamedValue(name);
  return value.ValueType() == JsonValueType::Boolean && value.GetBoolean();
}

std::string key_pin_hex(const KeyPin& pin) {
  return to_hex_narrow(pin);
}

FeederSupervisor::FeederSupervisor(SupervisorPorts ports, TextCallback on_app_message, TextCallback on_status)
    : ports_(std::move(ports)),
      on_app_message_(std::move(on_app_message)),
      on_status_(std::move(on_status)) {}

// The feeder goes first (its destruction ends the process), the log with the ports after it.
FeederSupervisor::~FeederSupervisor() {
  feeder_.reset();
}

void FeederSupervisor::log(std::wstring_view line) {
  ports_.log->write(line);
}

// Replaces whatever feeder runs with a new one and pushes the resulting state. A launch that fails
// leaves feeder_ null and arms no timer, so the next attempt has to come from another call.
void FeederSupervisor::start_feeder() {
  // A restart still pending would otherwise fire later and replace the feeder started here.
  ports_.timer->kill();
  // Does nothing when the caller has already stopped the feeder with a command of its own, as
  // remove_phone does.
  stop_with("quit");
  const bool pairing = status_.pairing_mode;
  // The store is read in normal mode only; a pairing start does not depend on phones already
  // paired.
  const bool no_phones = !pairing && ports_.phones->load().empty();
  feeder_ = ports_.launcher->start(pairing ? L"--pair" : L"--tls");
  const bool started = feeder_ != nullptr;
  // A feeder starts with its preview off.
  if (started && preview_wanted_) feeder_->send_line("preview 1");
  // Updated before notify_state below, so that the pushed state already describes this start.
  status_.on_feeder_started(started, no_phones);
  if (!started) {
    log(kCouldNotStart);
  } else if (pairing) {
    log(kStartedPair);
  } else if (no_phones) {
    log(kStartedNoPhones);
  } else {
    log(kStartedTls);
  }
  notify_state();
}

// Leaves status_ as it is and pushes no state.
void FeederSupervisor::stop() {
  ports_.timer->kill();
  stop_with("quit");
}

// Without a feeder nothing is sent and nothing is logged. Output that was not taken before the
// stop is not handled any more, because take_output is called in on_feeder_output alone.
void FeederSupervisor::stop_with(std::string_view command) {
  if (!feeder_) return;
  feeder_->stop(command, kStopTimeoutMs);
  log(kStopped);
  feeder_.reset();
}

void FeederSupervisor::on_restart_timer() {
  ports_.timer->kill();
  start_feeder();
}

void FeederSupervisor::on_feeder_output() {
  // A late signal of a feeder already gone finds nothing.
  if (!feeder_) return;
  // The output is held in a local, so the loop below stays valid even if a callback ends the
  // feeder while a line is handled.
  const FeederOutput output = feeder_->take_output();
  // All lines come before the exit: an already_running event in the last batch has to reach
  // status_ before restart_delay() is asked.
  for (const std::wstring& line : output.lines) handle_output_line(line);
  // Handling a line runs the callbacks, and these may have stopped the feeder. In that case the
  // stop was wanted, so no exit is logged and no restart is armed.
  if (!output.exited || !feeder_) return;
  log(std::wstring(kExitedWithCode) + std::to_wstring(output.exit_code));
  feeder_.reset();
  // restart_delay() also changes status_, for example to stopped, or out of pairing mode after an
  // expired code. It therefore has to run before the state is pushed.
  ports_.timer->set(status_.restart_delay());
  notify_state();
}

// Sorts a line by its prefix. Event lines go to handle_event and are never kept as recent lines;
// all others are logged, kept and sent to the app windows one by one.
void FeederSupervisor::handle_output_line(const std::wstring& line) {
  if (events::is_event_line(line)) {
    JsonObject event;
    // Text after the prefix that is not a JSON object leaves parsed false: the line is logged as
    // it came and has no other effect.
    const bool parsed = JsonObject::TryParse(std::wstring_view(line).substr(kEventPrefix.size()), event);
    // Read here only to decide about logging; handle_event takes the raw object and reads it
    // again.
    const std::optional<events::Event> known = parsed ? events::read_event(event) : std::nullopt;
    // Statistics come every second, and a pairing code carries the pairing secret: neither is logged.
    const bool quiet = known && (std::holds_alternative<events::Stats>(*known) ||
                                 std::holds_alternative<events::PairingCode>(*known));
    if (!quiet) log(line);
    if (parsed) handle_event(event);
    return;
  }
  log(line);
  // Dropping the oldest line before adding keeps the deque at kMaxRecentLines: with 300 lines
  // held, the next one pushes out the first.
  if (recent_lines_.size() >= kMaxRecentLines) recent_lines_.pop_front();
  recent_lines_.push_back(line);
  JsonObject data;
  data.SetNamedValue(L"line", string_value(line));
  on_app_message_(app_event(L"log", data));
}

// Applies one event and then pushes the state once, whether or not a value really changed.
void FeederSupervisor::handle_event(const JsonObject& object) {
  const std::optional<events::Event> event = events::read_event(object);
  if (!event) return;  // an event of a newer feeder: nothing to show
  bool phones_changed = false;
  std::visit(Overloaded{
                 [&](const events::Searching&) {
                   status_.on_searching();
                   phone_.reset();
                   // The one place that clears settings_; the other events that forget the phone
                   // keep the last settings.
                   settings_.reset();
                 },
                 [&](const events::Phone& e) {
                   JsonObject phone;
                   phone.SetNamedValue(L"name", string_value(to_utf16(e.name)));
                   phone.SetNamedValue(L"model", string_value(to_utf16(e.model)));
                   phone.SetNamedValue(L"app", string_value(to_utf16(e.app)));
                   // This value and the three after it stand until the first phone_status event
                   // overwrites them.
                   phone.SetNamedValue(L"battery", number_value(255));
                   phone.SetNamedValue(L"charging", bool_value(false));
                   phone.SetNamedValue(L"thermal", number_value(0));
                   phone.SetNamedValue(L"camera", number_value(0));
                   phone_ = std::move(phone);
                   phones_changed = true;
                 },
                 [&](const events::PhoneStatus& e) {
                   // Leaves only this lambda, so the state is still pushed after the visit. A
                   // status without a phone creates no phone object.
                   if (!phone_) return;
                   phone_->SetNamedValue(L"battery", number_value(status_byte(e.battery)));
                   phone_->SetNamedValue(L"thermal", number_value(status_byte(e.thermal)));
                   phone_->SetNamedValue(L"camera", number_value(status_byte(e.camera)));
                   phone_->SetNamedValue(L"charging", bool_value(e.charging));
                 },
                 [&](const events::Settings& e) {
                   JsonObject settings;
                   settings.SetNamedValue(L"camera", choice_value(e.camera));
                   settings.SetNamedValue(L"capture", choice_value(e.capture));
                   settings.SetNamedValue(L"orientation", choice_value(e.orientation));
                   settings_ = std::move(settings);
                 },
                 [&](const events::Session& e) {
                   status_.on_session(static_cast<double>(e.state), to_utf16(e.pc));
                 },
                 [&](const events::Bye& e) { phones_changed = status_.on_bye(static_cast<double>(e.reason)); },
                 [&](const events::Version& e) { status_.on_version(e.update == "pc"); },
                 [&](const events::Connected& e) { status_.on_connected(to_utf16(e.address)); },
                 [&](const events::Streaming& e) {
                   status_.on_streaming(static_cast<double>(e.width), static_cast<double>(e.height),
                                        static_cast<double>(e.fps));
                 },
                 [&](const events::Stats& e) { status_.on_stats(e.fps, e.camera); },
                 [&](const events::Refused&) {
                   phone_.reset();
                   status_.on_refused();
                 },
                 [&](const events::NoPhones&) {
                   phone_.reset();
                   status_.on_no_phones();
                 },
                 [&](const events::AlreadyRunning&) {
                   phone_.reset();
                   status_.on_already_running();
                 },
                 [&](const events::PairingCode& e) { set_pairing_code(to_utf16(e.text)); },
                 [&](const events::Paired&) {
                   status_.on_paired();
                   phones_changed = true;
                 },
                 [&](const events::PairingExpired&) { status_.on_pairing_expired(); },
             },
             *event);
  // The phone list goes out before the state of the same event.
  if (phones_changed) notify_phones();
  notify_state();
}

// Both callbacks get the same word, since state_json takes its status from status_word() too. The
// recent lines are left out, as they were already sent one at a time.
void FeederSupervisor::notify_state() {
  on_status_(status_word());
  on_app_message_(app_event(L"state", state_json(false)));
}

void FeederSupervisor::notify_phones() {
  on_app_message_(app_event(L"phones", phones_json()));
}

JsonObject FeederSupervisor::state_json(bool include_log) const {
  JsonObject state;
  state.SetNamedValue(L"status", string_value(status_word()));
  state.SetNamedValue(L"address", string_value(status_.address));
  // In any other status video is null, although status_ may still hold a size.
  if (status_.is(StatusCode::streaming)) {
    JsonObject video;
    video.SetNamedValue(L"width", number_value(static_cast<double>(status_.width)));
    video.SetNamedValue(L"height", number_value(static_cast<double>(status_.height)));
    video.SetNamedValue(L"fps", number_value(status_.fps));
    state.SetNamedValue(L"video", video);
  } else {
    state.SetNamedValue(L"video", JsonValue::CreateNullValue());
  }
  state.SetNamedValue(L"camera", bool_value(status_.camera));
  state.SetNamedValue(L"preview", bool_value(preview_wanted_));
  state.SetNamedValue(L"busy_pc", string_value(status_.busy_pc));
  state.SetNamedValue(L"phone", copy_or_null(phone_));
  state.SetNamedValue(L"settings", copy_or_null(settings_));
  if (status_.pairing_is(PairingState::none)) {
    state.SetNamedValue(L"pairing", JsonValue::CreateNullValue());
  } else {
    // The code's modules are shown only while it is the current code.
    const bool code = status_.pairing_is(PairingState::code);
    JsonObject pairing;
    pairing.SetNamedValue(L"state", string_value(status_.pairing_name()));
    // qr_modules_ is not cleared when a pairing completes or expires, so the size and the modules
    // are blanked here instead.
    pairing.SetNamedValue(L"size", number_value(code ? qr_size_ : 0));
    pairing.SetNamedValue(L"modules",
                          string_value(code ? std::wstring_view(qr_modules_) : std::wstring_view()));
    state.SetNamedValue(L"pairing", pairing);
  }
  if (include_log) {
    // Members and lines are written without blanks, so the text's length is the state's without the log,
    // the member ,"log":[] and each line's own text, with a comma between two lines.
    std::size_t units = state.Stringify().size() + std::wstring_view(LR"(,"log":[])").size();
    std::size_t first = recent_lines_.size();
    // Walks back from the newest line and stops at the first that does not fit, so the kept lines
    // have no gaps. As the newest line, ab costs 4 units with its quotes; as an older one it costs
    // 5 with the comma. Measuring the written form counts escapes too.
    while (first > 0) {
      const std::size_t line_units =
          string_value(recent_lines_[first - 1]).Stringify().size() + (first < recent_lines_.size() ? 1 : 0);
      if (units + line_units > kMaxStateUnits) break;
      units += line_units;
      --first;
    }
    JsonArray lines;
    // Appended from the oldest kept line to the newest, the order in which they arrived.
    for (std::size_t i = first; i < recent_lines_.size(); ++i) lines.Append(string_value(recent_lines_[i]));
    state.SetNamedValue(L"log", lines);
  }
  return state;
}

// Reads the store on every call, so a phone that was just paired is in the list without any cache
// to refresh.
JsonObject FeederSupervisor::phones_json() {
  JsonArray list;
  for (const pairing::PairedPhone& stored : ports_.phones->load()) {
    JsonObject phone;
    phone.SetNamedValue(L"pin", string_value(to_hex(stored.pin)));
    phone.SetNamedValue(L"name", string_value(stored.name));
    list.Append(phone);
  }
  JsonObject phones;
  phones.SetNamedValue(L"phones", list);
  return phones;
}

std::wstring FeederSupervisor::status_word() const {
  return std::wstring(status_.status_name());
}

// Gives false for a pin text that does not parse, before anything is touched, and otherwise what
// the store's forget() returns. It does not push the phone list.
bool FeederSupervisor::remove_phone(const std::wstring& pin_text) {
  const std::optional<KeyPin> pin = pairing::parse_key_pin(pin_text);
  if (!pin) return false;
  const bool pairing = status_.pairing_mode;
  // The feeder ends a session with that phone as "removed", so the phone forgets this PC too.
  if (!pairing) stop_with("quit unpaired " + key_pin_hex(*pin));
  const bool removed = ports_.phones->forget(*pin);
  if (removed) log(std::wstring(kRemovedPhone) + pin_text);
  // Runs even when forget() failed, because the feeder was stopped above and must come back.
  if (!pairing) start_feeder();
  return removed;
}

// Returns the wish now in force, not whether the feeder got the command. A failed write is
// ignored; start_feeder sends the wish again to the next feeder if it is on.
bool FeederSupervisor::set_preview(bool on) {
  if (on == preview_wanted_) return on;
  preview_wanted_ = on;
  if (feeder_) feeder_->send_line(on ? "preview 1" : "preview 0");
  notify_state();
  return on;
}

// True means only that the command was written. The state does not change here; the feeder's next
// settings event brings the new values.
bool FeederSupervisor::set_setting(std::uint16_t setting, std::uint16_t option) {
  if (!feeder_) return false;
  return feeder_->send_line("set " + std::to_string(setting) + " " + std::to_string(option));
}

void FeederSupervisor::begin_pairing() {
  // Refused while a pairing already waits for its code, so a second request does not restart the
  // pairing feeder.
  if (!status_.begin_pairing()) return;
  qr_modules_.clear();
  start_feeder();
}

void FeederSupervisor::cancel_pairing() {
  // Takes the flag and turns it off before start_feeder reads it, so the restart is in normal
  // mode.
  const bool was_pairing = status_.take_pairing_mode();
  qr_modules_.clear();
  if (was_pairing) {
    start_feeder();
  } else {
    // start_feeder pushes the state itself; without a restart it has to be pushed here.
    notify_state();
  }
}

// Turns the text into a square of modules. A text that is empty, too long or not printable ASCII
// is ignored and leaves the current code in place. No state is pushed here; handle_event does
// that.
void FeederSupervisor::set_pairing_code(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxPairingTextUnits) return;
  std::string ascii;
  ascii.reserve(text.size());
  for (const wchar_t unit : text) {
    if (unit < 0x20 || unit > 0x7E) return;
    // The range check above makes this narrowing lossless.
    ascii.push_back(static_cast<char>(unit));
  }
  const std::optional<pairing::PairingCode> code = pairing::encode_pairing_code(ascii);
  if (!code) {
    status_.on_pairing_code(false);
    return;
  }
  qr_size_ = code->size;
  qr_modules_.clear();
  qr_modules_.reserve(code->modules.size());
  // One character per module, 1 for dark, row after row: a side of 21 gives 441 characters.
  for (const bool dark : code->modules) qr_modules_.push_back(dark ? L'1' : L'0');
  status_.on_pairing_code(true);
}

}  // namespace olvo::helper
