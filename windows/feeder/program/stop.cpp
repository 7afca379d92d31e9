#include "feeder/program/stop.h"

#include "feeder/program/control_command.h"

namespace olvo::feeder {

std::atomic<bool> stop_flag{false};

bool stop_requested() { return stop_flag.load() || quit_requested(); }

}  // namespace olvo::feeder
