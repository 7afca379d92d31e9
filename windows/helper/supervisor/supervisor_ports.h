#pragma once
// What the feeder supervisor needs from the system, as small interfaces: the window program gives it the real
// feeder process, window timer, log file and registry store; the tests give it fakes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helper/supervisor/feeder_process.h"
#include "shared/pairing/key_pin.h"
#include "shared/pairing/paired_phones.h"

namespace olvo::helper {

// One running feeder. Destroying it ends the feeder if it is still there.
class RunningFeeder {
 public:
  virtual ~RunningFeeder() = default;
  // One command without its line feed; true when all of it was written.
  virtual bool send_line(std::string_view command) = 0;
  // Sends the command and, when that worked, waits up to the time-out for the feeder to end.
  virtual void stop(std::string_view command, std::uint32_t timeout_ms) = 0;
  virtual FeederOutput take_output() = 0;
};

class FeederLauncher {
 public:
  virtual ~FeederLauncher() = default;
  // Starts a feeder with the mode argument ("--tls" or "--pair"); null when none started.
  virtual std::unique_ptr<RunningFeeder> start(std::wstring_view mode) = 0;
};

// The one restart timer: set replaces an armed timer; its expiry reaches the supervisor's on_restart_timer.
class RestartTimer {
 public:
  virtual ~RestartTimer() = default;
  virtual void set(std::uint32_t milliseconds) = 0;
  virtual void kill() = 0;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(std::wstring_view line) = 0;
};

class PhoneStore {
 public:
  virtual ~PhoneStore() = default;
  virtual std::vector<pairing::PairedPhone> load() = 0;
  // True when the phone is gone, also when it was never stored.
  virtual bool forget(const KeyPin& pin) = 0;
};

struct SupervisorPorts {
  std::unique_ptr<FeederLauncher> launcher;
  std::unique_ptr<RestartTimer> timer;
  std::unique_ptr<LogSink> log;
  std::unique_ptr<PhoneStore> phones;
};

}  // namespace olvo::helper
