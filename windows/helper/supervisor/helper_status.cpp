/*
 * Folds feeder events into one status code, the current video figures and the pairing state. The
 * handlers overwrite fields in place, and several choose the next code from the one an earlier
 * event left, so the order of calls shapes the result. Pairing runs beside the status code: its
 * handlers leave the code alone, and restart_delay reads both once a feeder has ended.
 */
#include "helper/supervisor/helper_status.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace olvo::helper {

namespace {

// Indexed by the numeric value of StatusCode, so the order must match the enum: phone_background
// is 11 and picks the twelfth word.
constexpr std::array<std::wstring_view, 15> kStatusWords{
    L"starting", L"no_phones",    L"searching",       L"connected", L"ready",   L"streaming",
    L"busy",     L"refused",      L"already_running", L"stopped",   L"missing", L"phone_background",
    L"unpaired", L"update_phone", L"update_pc",
};

constexpr std::array<std::wstring_view, 5> kPairingWords{L"", L"waiting", L"code", L"done", L"expired"};

}  // namespace

double non_negative(double x) {
  return std::isfinite(x) && x >= 0 ? x : 0;
}

std::uint64_t to_dimension(double x) {
  // The range check comes before the cast because converting NaN or an out-of-range double to an
  // integer is undefined. 1079.9 gives 1079, 65535.5 gives 0.
  return std::isfinite(x) && x >= 0 && x <= 65535 ? static_cast<std::uint64_t>(x) : 0;
}

std::wstring_view HelperStatus::status_name() const {
  const auto index = static_cast<std::size_t>(code);
  return index < kStatusWords.size() ? kStatusWords[index] : kStatusWords[0];
}

std::wstring_view HelperStatus::pairing_name() const {
  const auto index = static_cast<std::size_t>(pairing);
  return index < kPairingWords.size() ? kPairingWords[index] : kPairingWords[0];
}

void HelperStatus::on_feeder_started(bool started, bool no_phones) {
  width = 0;
  height = 0;
  fps = 0;
  camera = false;
  address.clear();
  if (!started) {
    code = StatusCode::missing;
  } else {
    code = no_phones ? StatusCode::no_phones : StatusCode::starting;
  }
}

void HelperStatus::on_searching() {
  // The phone's own reasons for going away stay visible while the feeder looks for it again.
  if (!is(StatusCode::phone_background) && !is(StatusCode::unpaired)) code = StatusCode::searching;
  width = 0;
  height = 0;
  fps = 0;
  camera = false;
  busy_pc.clear();
}

void HelperStatus::on_connected(std::wstring_view phone_address) {
  code = StatusCode::connected;
  address = phone_address;
}

void HelperStatus::on_session(double state, std::wstring_view pc) {
  if (state == 3) {
    code = StatusCode::busy;
    busy_pc = pc;
  } else if (is(StatusCode::starting) || is(StatusCode::searching) || is(StatusCode::busy)) {
    // Other session states move the code only from starting, searching or busy, so a session event
    // during streaming does not pull it back to connected.
    code = StatusCode::connected;
    busy_pc.clear();
  }
}

bool HelperStatus::on_bye(double reason) {
  if (reason == 2) {
    code = StatusCode::phone_background;
    return false;
  }
  if (reason == 3) {
    code = StatusCode::unpaired;
    return true;
  }
  return false;
}

void HelperStatus::on_version(bool pc) {
  code = pc ? StatusCode::update_pc : StatusCode::update_phone;
}

void HelperStatus::on_streaming(double w, double h, double frame_rate) {
  // This event does not say whether the camera is used, so the flag from the last on_stats
  // decides; after a search it is false and the code becomes ready.
  code = camera ? StatusCode::streaming : StatusCode::ready;
  width = to_dimension(w);
  height = to_dimension(h);
  fps = non_negative(frame_rate);
}

void HelperStatus::on_stats(double frame_rate, bool camera_used) {
  fps = non_negative(frame_rate);
  camera = camera_used;
  // The figures above are stored in every state, but codes such as busy or refused are not
  // replaced by stats.
  if (!is(StatusCode::connected) && !is(StatusCode::ready) && !is(StatusCode::streaming)) return;
  if (!camera) {
    code = StatusCode::ready;
  } else {
    // With the camera in use, 30 fps at width 1920 is streaming; 0.5 fps, or a width still 0,
    // falls back to connected.
    code = fps >= 1.0 && width != 0 ? StatusCode::streaming : StatusCode::connected;
  }
}

void HelperStatus::on_refused() {
  code = StatusCode::refused;
}
void HelperStatus::on_no_phones() {
  code = StatusCode::no_phones;
}
void HelperStatus::on_already_running() {
  code = StatusCode::already_running;
}

bool HelperStatus::begin_pairing() {
  if (pairing_is(PairingState::waiting) || pairing_is(PairingState::code)) return false;
  pairing = PairingState::waiting;
  pairing_mode = true;
  return true;
}

bool HelperStatus::take_pairing_mode() {
  const bool was = pairing_mode;
  pairing = PairingState::none;
  pairing_mode = false;
  return was;
}

void HelperStatus::on_pairing_code(bool ok) {
  pairing = ok ? PairingState::code : PairingState::none;
}

void HelperStatus::on_paired() {
  pairing = PairingState::done;
  pairing_mode = false;
}

void HelperStatus::on_pairing_expired() {
  // pairing_mode stays set here; restart_delay clears it when it finds the expired state.
  pairing = PairingState::expired;
}

std::uint32_t HelperStatus::restart_delay() {
  if (is(StatusCode::already_running)) return kRestartAfterAlreadyRunningMs;
  if (pairing_is(PairingState::expired)) {
    pairing_mode = false;
    return kRestartAfterPairingExpiredMs;
  }
  // no_phones survives the feeder's end, while other codes that get this far become stopped.
  if (!is(StatusCode::no_phones)) code = StatusCode::stopped;
  return kRestartMs;
}

}  // namespace olvo::helper
