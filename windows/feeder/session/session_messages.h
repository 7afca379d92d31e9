#pragma once
// Pieces of the session's message handlers that stand on their own: the values of the "settings" event and
// the names of the phone's video sources.
#include <array>
#include <cstdint>
#include <string>

#include "shared/wire/wire_media.h"

namespace olvo::feeder {

// "camera", "capture" and "orientation" (setting ids 1 to 3): null without a choice entry of that id, else
// {"current":N,"options":[...]} with the options in message order.
std::array<std::string, 3> settings_event_values(const olvo::v1::Settings& settings);

// "back", "front", "pattern", or "?" for a source this PC does not know.
const char* video_source_name(std::uint8_t source);

}  // namespace olvo::feeder
