#pragma once
// olvo-feeder's own string table (windows build): the waiting screen's texts, in English (1033) and Turkish
// (1055), compiled from olvo_feeder.rc into the program and into the feeder's test program.
#include <cstdint>
#include <string>

namespace olvo::feeder {

// The text of a string-table entry of the running program, in the language that the resource loader picks for
// the calling thread's UI languages; a missing entry gives an empty text.
std::wstring load_string(std::uint32_t id);

}  // namespace olvo::feeder
