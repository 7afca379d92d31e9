#pragma once

#include "options.h"

#include <atomic>
#include <cstdio>

namespace olvo::phone {

// The program's work after its command line: listens on 127.0.0.1, announces the port on stdout ("listening
// port=N"), and serves one PC connection at a time until `stop` is set (or after one with --once). Returns
// the exit code.
int serve(const Options& options, const std::atomic<bool>& stop);

}  // namespace olvo::phone
