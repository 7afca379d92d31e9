/*
 * Binds the supervisor's ports to Windows: launcher and timer share one helper window, which
 * receives both feeder output messages and timer expiries, while the phone store forwards to the
 * pairing functions.
 */
#include "helper/supervisor/supervisor_ports_win.h"

#include "shared/pairing/paired_phones.h"

namespace olvo::helper {

std::unique_ptr<RunningFeeder> ProcessFeederLauncher::start(std::wstring_view mode) {
  FeederStartResult started = FeederProcess::start(std::wstring(mode), window_, message_);
  // A failed start becomes null, the launcher's only failure signal; the error detail is dropped.
  if (!started) return nullptr;
  return std::make_unique<ProcessFeeder>(std::move(started).value());
}

void WindowRestartTimer::set(std::uint32_t milliseconds) {
  // Reusing the same window and id makes SetTimer replace a running timer, so at most one restart
  // is pending.
  SetTimer(window_, id_, milliseconds, nullptr);
}

void WindowRestartTimer::kill() {
  KillTimer(window_, id_);
}

std::vector<pairing::PairedPhone> RegistryPhoneStore::load() {
  return pairing::load_paired_phones();
}

bool RegistryPhoneStore::forget(const KeyPin& pin) {
  return pairing::forget_paired_phone(pin);
}

SupervisorPorts window_supervisor_ports(HWND window, UINT message, UINT_PTR timer_id) {
  SupervisorPorts ports;
  ports.launcher = std::make_unique<ProcessFeederLauncher>(window, message);
  ports.timer = std::make_unique<WindowRestartTimer>(window, timer_id);
  ports.log = std::make_unique<LogFileSink>(std::make_unique<Log>());
  ports.phones = std::make_unique<RegistryPhoneStore>();
  return ports;
}

}  // namespace olvo::helper
