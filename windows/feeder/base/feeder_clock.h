#pragma once
// The feeder's time source, injected into everything that reads the clock or sleeps on a decode thread, so
// tests drive time by hand. system_clock() is the machine's performance-counter clock shared with the camera.
#include <cstdint>

namespace olvo::feeder {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_us() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

// Lives for the whole process (threads that were given up may still read it at exit).
Clock& system_clock();

// t1 - t0, or 0 when t1 is not later: a time taken on another thread just after `t1` counts as no time
// passed, never as an enormous duration.
constexpr std::uint64_t elapsed_us(std::uint64_t t0, std::uint64_t t1) {
  return t1 > t0 ? t1 - t0 : 0;
}

}  // namespace olvo::feeder
