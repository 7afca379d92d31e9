#pragma once
// Keeps olvo-feeder running and turns what it reports into the helper's state for the app windows: starts it
// in normal or pairing mode, restarts it after a delay that depends on why it ended, reads its event lines,
// keeps the phone, its settings, the pairing code and the recent console lines, and pushes every change as
// JSON events. Runs on the helper's UI thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helper/link/app_link.h"
#include "helper/supervisor/helper_status.h"
#include "helper/supervisor/supervisor_ports.h"
#include "shared/json.h"
#include "shared/pairing/key_pin.h"

namespace olvo::helper {

inline constexpr std::size_t kMaxRecentLines = 300;
inline constexpr std::uint32_t kStopTimeoutMs = 1000;
// The longest state text, in UTF-16 units, that still reaches an app window in either of its envelopes: the
// subscription's {"event":"state","data":...} and the reply {"id":...,"result":...} to "app.state".
inline constexpr std::size_t kMaxStateUnits =
    kMaxLinkTextUnits - std::wstring_view(LR"({"id":2147483647,"result":})").size();
// A pairing text is 1 to this many printable ASCII characters.
inline constexpr std::size_t kMaxPairingTextUnits = 512;

// Readers of event fields: a member that is missing or of another JSON type gives "", 0 or false.
std::wstring json_string(const json::JsonObject& object, std::wstring_view name);
double json_number(const json::JsonObject& object, std::wstring_view name);
bool json_bool(const json::JsonObject& object, std::wstring_view name);

// 64 lowercase hex digits.
std::string key_pin_hex(const KeyPin& pin);

class FeederSupervisor {
 public:
  using TextCallback = std::function<void(const std::wstring&)>;

  // Does not start the feeder.
  FeederSupervisor(SupervisorPorts ports, TextCallback on_app_message, TextCallback on_status);
  FeederSupervisor(const FeederSupervisor&) = delete;
  FeederSupervisor& operator=(const FeederSupervisor&) = delete;
  ~FeederSupervisor();

  // (Re)starts the feeder in the mode that the pairing state selects.
  void start_feeder();
  // The orderly end: no restart, the feeder is asked to quit.
  void stop();
  // Stops a running feeder with the command, giving it a second before it is ended.
  void stop_with(std::string_view command);

  // The feeder's reader signalled new output.
  void on_feeder_output();
  // The restart timer fired.
  void on_restart_timer();

  void handle_event(const json::JsonObject& event);
  void notify_state();
  void notify_phones();

  // With the log, the state keeps the newest recent lines that fit in kMaxStateUnits and drops the older
  // ones: a text over the link's limit would not be delivered at all.
  json::JsonObject state_json(bool include_log) const;
  json::JsonObject phones_json();
  std::wstring status_word() const;

  bool remove_phone(const std::wstring& pin_text);
  bool set_preview(bool on);
  bool set_setting(std::uint16_t setting, std::uint16_t option);
  void begin_pairing();
  void cancel_pairing();
  void set_pairing_code(const std::wstring& text);

  const HelperStatus& status() const { return status_; }

 private:
  void log(std::wstring_view line);
  void handle_output_line(const std::wstring& line);

  SupervisorPorts ports_;
  TextCallback on_app_message_;
  TextCallback on_status_;
  std::unique_ptr<RunningFeeder> feeder_;
  bool preview_wanted_ = false;
  HelperStatus status_;
  std::optional<json::JsonObject> phone_;
  std::optional<json::JsonObject> settings_;
  std::int32_t qr_size_ = 0;
  std::wstring qr_modules_;
  std::deque<std::wstring> recent_lines_;
};

}  // namespace olvo::helper
