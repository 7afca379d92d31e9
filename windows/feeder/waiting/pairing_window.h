#pragma once
// The pairing window of a run started by hand (no "--events"): the pairing URI as a QR code with a caption
// under it, in a small window of its own on its own thread, so that connecting goes on while it is shown. It
// stays until the object is destroyed (after a verified pairing, or at the end of the run) or the user closes
// it; closing it does not end the pairing. Windows only: the code and the layout are pairing_window_code.h.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace olvo::feeder {

class PairingWindow {
 public:
  // Encodes the URI (ASCII) as a QR code and opens the window showing it with the caption (two lines: the
  // instruction, then the PC name with the validity). Null when the URI cannot be encoded. A window that
  // cannot be created is reported on standard error and leaves the object without one.
  static std::unique_ptr<PairingWindow> show(std::string_view uri, std::wstring caption);

  // Starts the window thread; the thread library's error when it cannot be started.
  PairingWindow(std::int32_t size, std::vector<bool> modules, std::wstring caption);
  // Closes the window, if it is still open, and joins the thread.
  ~PairingWindow();
  PairingWindow(const PairingWindow&) = delete;
  PairingWindow& operator=(const PairingWindow&) = delete;

  // The window while it exists; null before the thread created it and after it was closed.
  HWND window() const { return window_.load(); }

 private:
  void close();
  void thread_main();
  static void paint(HWND window, const PairingWindow* self);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const std::int32_t size_;
  const std::vector<bool> modules_;
  const std::wstring caption_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace olvo::feeder
