#include "helper/supervisor_ports_win.h"

#include "shared/paired_phones.h"

namespace olvo::helper {

void WindowRestartTimer::set(std::uint32_t milliseconds) {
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

}  // namespace olvo::helper
