#pragma once

#include <string>

namespace olvo::vcam {

// Everything the camera log wrote to its file in this test process, whose %ProgramData% names a temporary
// folder.
std::string test_log_text();

}  // namespace olvo::vcam
