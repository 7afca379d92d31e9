#include "feeder/stop.h"

#include "feeder/control_command.h"

namespace olvo::feeder {

std::atomic<bool> stop_flag{false};

bool stop_requested() { return stop_flag.load() || quit_requested(); }

}  // namespace olvo::feeder
