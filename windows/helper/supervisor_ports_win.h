#pragma once
// The feeder supervisor's ports on Windows: the restart timer is a window timer of the helper window, and the
// phone store is the user's registry store.
#include <windows.h>

#include "helper/supervisor_ports.h"

namespace olvo::helper {

// SetTimer on the window with the id and no timer procedure: the expiry arrives as WM_TIMER with that id.
class WindowRestartTimer : public RestartTimer {
 public:
  WindowRestartTimer(HWND window, UINT_PTR id) : window_(window), id_(id) {}
  void set(std::uint32_t milliseconds) override;
  void kill() override;

 private:
  HWND window_;
  UINT_PTR id_;
};

class RegistryPhoneStore : public PhoneStore {
 public:
  std::vector<pairing::PairedPhone> load() override;
  bool forget(const KeyPin& pin) override;
};

}  // namespace olvo::helper
