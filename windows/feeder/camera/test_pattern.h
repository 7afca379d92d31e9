#pragma once
// The feeder's mode without a phone: a moving NV12 test pattern into the camera at 30 frames a second until
// the time limit (0: none). Returns the process exit code (windows build).
#include <cstdint>

#include "feeder/base/output_sink.h"

namespace olvo::feeder {

int run_test_pattern(std::uint64_t seconds, Console console = {});

}  // namespace olvo::feeder
