#pragma once
// The helper's model of the camera link: what the feeder last reported, reduced to one status code, the video
// that flows and the pairing state. Every change comes from the feeder's events or from the feeder's start
// and end; the supervisor decides when to tell the app windows.
#include <cstdint>
#include <string>
#include <string_view>

namespace olvo::helper {

enum class StatusCode : std::uint32_t {
  starting = 0,
  no_phones = 1,
  searching = 2,
  connected = 3,
  ready = 4,
  streaming = 5,
  busy = 6,
  refused = 7,
  already_running = 8,
  stopped = 9,
  missing = 10,
  phone_background = 11,
  unpaired = 12,
  update_phone = 13,
  update_pc = 14,
};

enum class PairingState : std::uint32_t { none = 0, waiting = 1, code = 2, done = 3, expired = 4 };

// Restart delays after the feeder ends, in milliseconds.
inline constexpr std::uint32_t kRestartAfterAlreadyRunningMs = 5000;
inline constexpr std::uint32_t kRestartAfterPairingExpiredMs = 500;
inline constexpr std::uint32_t kRestartMs = 2000;

// x when it is finite and not negative, else 0.
double non_negative(double x);
// x truncated when it is finite and within 0..65535, else 0.
std::uint64_t to_dimension(double x);

struct HelperStatus {
  StatusCode code = StatusCode::starting;
  std::wstring address;
  std::wstring busy_pc;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  double fps = 0;
  bool camera = false;
  PairingState pairing = PairingState::none;
  bool pairing_mode = false;

  // The status word; "starting" for a code outside the table.
  std::wstring_view status_name() const;
  // The pairing word; empty for none (the state then shows no pairing).
  std::wstring_view pairing_name() const;

  bool is(StatusCode c) const { return code == c; }
  bool pairing_is(PairingState p) const { return pairing == p; }

  void on_feeder_started(bool started, bool no_phones);
  void on_searching();
  void on_connected(std::wstring_view phone_address);
  void on_session(double state, std::wstring_view pc);
  // True when the phone removed this PC: the feeder forgot the phone, so the list changed.
  bool on_bye(double reason);
  void on_version(bool pc);
  void on_streaming(double w, double h, double frame_rate);
  void on_stats(double frame_rate, bool camera_used);
  void on_refused();
  void on_no_phones();
  void on_already_running();
  // False while a pairing is already waiting for or showing its code.
  bool begin_pairing();
  // The pairing mode as it was; pairing and its mode end.
  bool take_pairing_mode();
  void on_pairing_code(bool ok);
  void on_paired();
  void on_pairing_expired();
  // The delay before the next feeder starts, from why this one ended; leaves pairing mode after an expired
  // code.
  std::uint32_t restart_delay();
};

}  // namespace olvo::helper
