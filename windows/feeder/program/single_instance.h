#pragma once
// One feeder per Windows session: the named mutex "Local\OlvoFeeder", held for the whole run (windows build).
#include <optional>

#include "shared/unique_handle.h"

namespace olvo::feeder {

inline constexpr char kAlreadyRunningText[] =
    "Another olvo-feeder is already running for this user; close it first.\n";

// The mutex handle to keep for the run, or none when another feeder holds it. A mutex that cannot be made for
// any other reason gives an empty handle: the feeder runs without the check.
std::optional<olvo::UniqueHandle> take_single_instance();

}  // namespace olvo::feeder
