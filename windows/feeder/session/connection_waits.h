#pragma once
// The connection loop's waits and its rules for saying a repeated failure only once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "feeder/base/feeder_clock.h"

namespace olvo::feeder {

// Longest single sleep of a wait: a stop (Ctrl+C, "quit") or the run's deadline is served within this much.
inline constexpr std::uint32_t kWaitSliceMs = 100;

// Waits `ms` in slices of at most kWaitSliceMs. Returns false as soon as `stop` says so or the deadline
// (microseconds of the clock; 0: none) is reached, true when the whole time passed.
bool wait_unless_stopped(Clock& clock, std::uint32_t ms, std::uint64_t deadline_us,
                         const std::function<bool()>& stop);

// What the loop has already told the person, so that a failure that repeats is printed once.
class FailureNotes {
 public:
  // Bounds the lists of announced phones and refusal texts: a network full of phones cannot grow them
  // forever.
  static constexpr std::size_t kMaxRemembered = 32;

  // True when this connect error differs from the last one printed (which it then becomes).
  bool connect_failed(std::int32_t error);
  void connected() { last_connect_error_ = 0; }
  // True when this TLS failure text differs from the last one printed (which it then becomes).
  bool tls_failed(const std::wstring& text);
  // True the first time a phone's instance name is seen, while the list has room.
  bool found(const std::string& instance);
  // True the first time a refusal text is seen, while the list has room.
  bool skipped(const std::wstring& text);
  // True only the first time in a run.
  bool not_scanned_hint();

 private:
  std::int32_t last_connect_error_ = 0;
  std::wstring last_tls_error_;
  std::vector<std::string> reported_phones_;
  std::vector<std::wstring> skipped_texts_;
  bool hint_given_ = false;
};

}  // namespace olvo::feeder
