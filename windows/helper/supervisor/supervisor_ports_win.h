#pragma once
// The feeder supervisor's ports on Windows: feeders are FeederProcess children that signal the helper window,
// the restart timer is a window timer, the log is the helper's log file and the phone store is the user's
// registry store.
#include <windows.h>

#include <memory>

#include "helper/supervisor/feeder_process_win.h"
#include "helper/program/log.h"
#include "helper/supervisor/supervisor_ports.h"

namespace olvo::helper {

// The supervisor's feeder output message and restart timer on the helper window.
inline constexpr UINT kFeederOutputMessage = WM_APP + 1;
inline constexpr UINT_PTR kRestartTimerId = 1;

class ProcessFeeder : public RunningFeeder {
 public:
  explicit ProcessFeeder(std::unique_ptr<FeederProcess> process) : process_(std::move(process)) {}
  bool send_line(std::string_view command) override { return process_->send_line(command); }
  void stop(std::string_view command, std::uint32_t timeout_ms) override {
    process_->stop(command, timeout_ms);
  }
  FeederOutput take_output() override { return process_->take_output(); }

 private:
  std::unique_ptr<FeederProcess> process_;
};

// Starts olvo-feeder of this program's folder; its reader posts `message` to `window`.
class ProcessFeederLauncher : public FeederLauncher {
 public:
  ProcessFeederLauncher(HWND window, UINT message) : window_(window), message_(message) {}
  std::unique_ptr<RunningFeeder> start(std::wstring_view mode) override;

 private:
  HWND window_;
  UINT message_;
};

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

// Owns the helper's log: opened with the supervisor, closed with it.
class LogFileSink : public LogSink {
 public:
  explicit LogFileSink(std::unique_ptr<Log> log) : log_(std::move(log)) {}
  void write(std::wstring_view line) override { log_->write(line); }

 private:
  std::unique_ptr<Log> log_;
};

class RegistryPhoneStore : public PhoneStore {
 public:
  std::vector<pairing::PairedPhone> load() override;
  bool forget(const KeyPin& pin) override;
};

// The helper window's ports, with the user's log.
SupervisorPorts window_supervisor_ports(HWND window, UINT message = kFeederOutputMessage,
                                        UINT_PTR timer_id = kRestartTimerId);

}  // namespace olvo::helper
