#pragma once
// The process-wide stop: set by the console control handler, never cleared; a "quit" command on stdin counts too.
#include <atomic>

namespace olvo::feeder {

extern std::atomic<bool> stop_flag;

bool stop_requested();

}  // namespace olvo::feeder
